#pragma once
// The remote map lookup: the HEAD exchanges that find the imagemap file
// behind the URL of a server's imagemap program.

#include "url/url_record.h"

// Turns record (an imagemap program's URL, such as
// /cgi-bin/imagemap/maps/nav.map) into the map file behind it: the path is
// tried with HEAD, dropping one leading component per try (/imagemap/maps/
// nav.map, /maps/nav.map, /nav.map) until the server answers 200. Found:
// record is parsed afresh for that URL against referrer, its NewPath carries
// the `ismap` prefix, and the result is 1. Not found (no try answered 200,
// the user declined the realm, or the path has one component): 0, record
// still names the imagemap URL (without a trailing "/").
int locateRemoteMap(UrlRecord& record, UrlRecord* referrer);

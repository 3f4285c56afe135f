#pragma once
// Fixture sites and the mirrors made of them: a directory served by the
// scripted server as a static web server would serve it, the files of a
// mirror as a sorted list, and the check that a mirror can be browsed
// offline.

#include <map>
#include <utility>
#include <string>
#include <vector>

#include "support/http_server.h"

// Gives server a 200 reply for every file below root, with the Content-Type
// of its extension (overridden per target by types, e.g. a script name),
// Content-Length and Last-Modified from the file's time. A directory's
// "index.html" also answers for the directory with its "/".
void serveSite(ScriptedHttpServer& server, const std::string& root,
               const std::map<std::string, std::string>& types = {});

// Every regular file below root, as paths relative to it, sorted.
std::vector<std::string> filesBelow(const std::string& root);

// The references of every HTML page below root ("page: reference") that
// would not load offline: relative ones (fragment and query dropped) that
// name no file relative to their page, and absolute paths. An absolute URL
// with a scheme counts as intended (a link the limits refused) unless it
// names one of the hosts given, which were mirrored. Form actions are meant
// to reach their server and are not looked at.
std::vector<std::string> brokenLocalLinks(const std::string& root, const std::vector<std::string>& mirroredHosts);

// The name (lower case) and value of every href, src, action and background
// attribute of an HTML text, in order; comments included, since the scanner
// reads them too.
std::vector<std::pair<std::string, std::string>> attributes(const std::string& html);
// Only the values.
std::vector<std::string> references(const std::string& html);

#pragma once
// What the crawl does with a redirection. By default a 302 is followed as a
// link found in the document that answered it, and any other redirection is
// told as not followed. With `redirects all` every redirection of the record
// being fetched is followed at that record's own depth, and its local file
// becomes a page that leads to the target's copy; a redirection back into
// its own chain, or past ten in a row, is told and not followed.

#include <optional>
#include <string_view>

#include "store/document.h"
#include "url/url_record.h"

// The response follow-up for a redirection of record: its status and first
// location, once its header block is read.
void handleRedirection(UrlRecord& record, int status, std::string_view location);

// The record whose fetch is under way (null: none), from the queue of kind.
// A probe's answer comes
// again to the fetch, so only this record's redirection is followed with
// `redirects all`, and only its unfollowed one is told.
void setFetchedRecord(const UrlRecord* record, int kind);

// The page record's last answer leaves in its place: the followed
// redirection's, once. None when that answer was no such redirection.
std::optional<RedirectPage> takeRedirectPage(const UrlRecord& record);

// Called once saved's copy is in place: the images that redirected to its
// URL get their copies of it.
void copyToRedirectedImages(const UrlRecord& saved);

// Forgets the redirections the run has followed (a fresh start for tests).
void resetRedirections();

#pragma once
// Link dispatch: the single door through which a URL enters a link queue.
// It parses the text against the current document, refuses unfollowed
// schemes, unresolvable hosts, duplicates and restricted URLs, queues the
// rest, writes the reference's line into both maps, and hands back the text
// the local copy must carry in place of the reference.

#include <string_view>

#include "parse/link_sink.h"
#include "url/services.h"

enum DispatchResult : int {
    DispatchRefused = 0,        // no record kept: unfollowed, unresolved, restricted, no queue
    DispatchQueued = 1,
    DispatchAlreadyQueued = 2,  // an equal URL is already queued
    DispatchEmpty = 3,          // empty input text
    DispatchNoFetch = 5,        // the local copy stays, or the URL was already processed
};

// kind: 1 link, 2 image, 5 imagemap entry, 6 as 1 (3 is assigned inside).
// replacement, when given, receives the reference for the local copy.
// foundIn is the record the text was found in (its referrer and base);
// by default the current document.
DispatchResult dispatchLink(std::string_view text, int kind, UrlText* replacement = nullptr,
                            UrlRecord* foundIn = nullptr);

// The location a followed redirection of from names, dispatched as a link of
// kind (kLinkHypertext or kLinkImage) found in from, but at from's own depth.
// replacement, when given, receives the reference from from's local file.
DispatchResult dispatchRedirection(std::string_view location, int kind, UrlRecord& from, UrlText* replacement);

// A starting URL (an `add` line, the answer to the first start-up question),
// dispatched as a link of kind 1; one that names no server ends the run.
DispatchResult dispatchStartingUrl(std::string_view text);

// The sink that hands each link a reader of a fetched document finds to
// dispatchLink, and forms a form action's absolute URL as a link's is formed.
LinkSink& linkDispatch();

#pragma once
// The crawl-start step: turns the host and path restriction answers into the
// effective limits, using the first queued document, and prepares the client
// identity. Runs once, after the starting URLs are queued.

void finaliseRestrictions();

#pragma once
// The crawl loop: one queued record per iteration (images first, then
// imagemap files, then documents), its entry in both maps, its fetch and
// processing, then its release; until all three queues are empty.

// Returns 0 once every queue is empty (also after the Quit key).
int runCrawl();

#include "restrict/crawl_start.h"

// The effective limits and the client identity are not derived yet: the
// policy checks read the answers as they were given.
void finaliseRestrictions() {}

#include "restrict/robots.h"

// The fetch itself comes with the HTTP client; until then a new host simply
// brings no rules.
void fetchRobots(const UrlRecord& /*record*/) {}

#pragma once
// The form a map file must keep however the run that wrote it ended: every
// list it opened closed, the list of its entries last.

#include <string>
#include <string_view>

// Empty when map is well-formed: as many "</ol>" as "<ol>", never more
// closed than opened at any point, and, once its "<ul>" is there, one
// "</ul>" as its very end. A map whose run ended before its headings were
// written (nothing, or headings without a list) passes. Otherwise what is
// wrong, for a test's message.
std::string mapFormFault(std::string_view map);

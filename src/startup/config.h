#pragma once
// Configuration ("environment") files: one keyword and its value per line.
// Each file sets fields of the settings record, adds allow/deny rules and
// realm credentials to their keyed tables, opens the two log files and
// dispatches the starting URLs of "add" lines as it reads them.

#include <cstddef>
#include <cstdio>
#include <string>

// Reads one configuration file and returns the new `interactive`: the value
// given, changed by "interactive" lines; -1 when the file cannot be opened
// (after saying so in the screen log). A line that is ignored, or read
// otherwise than it may look (an unknown keyword, a value too long for its
// field, which is never cut), is warned about with its file and line: in the
// screen log on a screen, on standard error in plain output.
int readConfigFile(const std::string& name, int interactive);

// Reads one line of at most size - 1 characters into line (the line feed is
// not stored; the rest of a longer line is left for the next call) and
// returns its length. A last line without a line feed is returned as well.
int readConfigLine(std::FILE* stream, std::string& line, std::size_t size);

// Opens again, once the local path is settled and made, each open log that
// lies below it, so that no log of the mirror is written through a symbolic
// link there, whichever line set the local path.
void reopenLogsBelowLocalPath();

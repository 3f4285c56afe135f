#pragma once
// Configuration ("environment") files: one keyword and its value per line.
// Each file sets fields of the settings record, adds allow/deny rules and
// realm credentials to their keyed tables, opens the two log files and
// dispatches the starting URLs of "add" lines as it reads them.

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// Reads one configuration file and returns the new `interactive`: the value
// given, changed by "interactive" lines; -1 when the file cannot be opened
// (after saying so in the screen log). A line that is ignored, or read
// otherwise than it may look (an unknown keyword, a value too long for its
// field, which is never cut), is warned about with its file and line: in the
// screen log on a screen, on standard error in plain output.
int readConfigFile(const std::string& name, int interactive);

// Where a keyword line is applied: its place, for warnings, the keyword as
// written, and the run's `interactive`, which an "interactive" line sets.
struct ConfigContext {
    const std::string& file;
    int lineNumber;
    std::string_view keyword;
    int& interactive;
};

// One keyword: its name as the documentation writes it (any letter case is
// read), the kind of value it takes in the words of the documentation's
// Value column, and what a line of it sets (with the warnings its value
// earns).
struct ConfigKeyword {
    std::string_view name;
    std::string_view kind;
    void (*apply)(std::string_view value, const ConfigContext& at);
};

// Every keyword, in the order a mistyped one is compared with them.
std::span<const ConfigKeyword> configKeywords();

// What one line of a file says, read from its text alone (its line feed
// gone). place ("FILE line N") is what a warning names.
struct ConfigLine {
    enum class Kind {
        Blank,    // empty or only white space
        Comment,  // its first word begins with "#"
        Setting,  // a known keyword: apply entry to value
        Unknown,  // ignored, with the warning
    };
    Kind kind = Kind::Blank;
    std::string_view keyword;  // as written, without the one colon after it
    const ConfigKeyword* entry = nullptr;
    // The rest of the line without the white space around it, and without
    // the one pair of double quotes that may enclose it then.
    std::string_view value;
    bool quoted = false;
    // Unknown: why the line is ignored (never with its value, which may be a
    // credential). Setting: what the line reads otherwise than it may look,
    // said after what its value earns (a "#" in an unquoted value).
    std::string warning;
};
ConfigLine parseConfigLine(std::string_view text, std::string_view place);

// Reads one line of at most size - 1 characters into line (the line feed is
// not stored; the rest of a longer line is left for the next call) and
// returns its length. A last line without a line feed is returned as well.
int readConfigLine(std::FILE* stream, std::string& line, std::size_t size);

// Opens again, once the local path is settled and made, each open log that
// lies below it, so that no log of the mirror is written through a symbolic
// link there, whichever line set the local path.
void reopenLogsBelowLocalPath();

// One configuration line, any bytes.
//
// Properties: keyword and value are views into the line, the keyword holds
// no white space, and only a line of white space is blank; a known keyword
// is its table row's name in some letter case, and the line written again
// as "keyword value" (quoted where it was) reads back as the same setting
// and value; the warning of an unknown keyword is bounded and does not
// depend on the value, which may be a credential.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/ascii.h"
#include "startup/config.h"

namespace {

constexpr std::string_view kPlace = "fuzz.cfg line 1";
// "Unknown keyword " 40 characters "... in " place "; ignored (did you mean "
// keyword "?)", or the keyword's colon warning: far below this.
constexpr std::size_t kLongestWarning = 160;

void checkSetting(std::string_view input, const ConfigLine& line)
{
    FUZZ_CHECK(line.entry != nullptr && equalsIgnoringCase(line.entry->name, line.keyword));
    if (!line.quoted)
        FUZZ_CHECK(line.value.empty() || (!isAsciiWhite(line.value.front()) && !isAsciiWhite(line.value.back())));
    const std::string value(line.value);
    const std::string again = std::string(line.keyword) + " " + (line.quoted ? "\"" + value + "\"" : value);
    const ConfigLine reread = parseConfigLine(again, kPlace);
    FUZZ_CHECK(reread.kind == ConfigLine::Kind::Setting);
    FUZZ_CHECK(reread.entry == line.entry);
    FUZZ_CHECK(reread.value == line.value);
    FUZZ_CHECK(reread.quoted == line.quoted);
}

void checkUnknown(std::string_view input, const ConfigLine& line)
{
    FUZZ_CHECK(!line.warning.empty() && line.warning.size() <= kLongestWarning);
    // The first word as written: the keyword and the colon after it, if any.
    const std::size_t wordEnd = static_cast<std::size_t>(line.keyword.data() - input.data()) + line.keyword.size();
    const std::size_t colon = wordEnd < input.size() && input[wordEnd] == ':' ? 1 : 0;
    const std::string word(input.substr(wordEnd - line.keyword.size(), line.keyword.size() + colon));
    for (const char* other : {"", "c2VjcmV0 \"#\""}) {
        const ConfigLine reread = parseConfigLine(word + " " + other, kPlace);
        FUZZ_CHECK(reread.kind == ConfigLine::Kind::Unknown);
        FUZZ_CHECK(reread.warning == line.warning);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    const ConfigLine line = parseConfigLine(input, kPlace);
    FUZZ_CHECK(fuzz::within(line.keyword, input) && fuzz::within(line.value, input));
    FUZZ_CHECK(line.keyword.find_first_of(" \t\n\v\f\r") == std::string_view::npos);
    bool allWhite = true;
    for (const char c : input) allWhite = allWhite && isAsciiWhite(c);
    FUZZ_CHECK((line.kind == ConfigLine::Kind::Blank) == allWhite);
    switch (line.kind) {
    case ConfigLine::Kind::Blank:
        FUZZ_CHECK(line.keyword.empty() && line.value.empty() && line.warning.empty());
        break;
    case ConfigLine::Kind::Comment:
        FUZZ_CHECK(line.keyword.starts_with('#') && line.warning.empty());
        break;
    case ConfigLine::Kind::Setting:
        checkSetting(input, line);
        break;
    case ConfigLine::Kind::Unknown:
        checkUnknown(input, line);
        break;
    }
    return 0;
}

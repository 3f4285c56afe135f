// Configuration lines read from their text alone, and the keyword table
// against the documentation that users read.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/ascii.h"
#include "startup/config.h"

namespace {

// The parser puts this text into its warnings as it stands, so the expected warnings below must
// repeat it word for word.
constexpr std::string_view kPlace = "f.cfg line 3";

TEST(ConfigLine, KeywordsValuesAndWarnings)
{
    using Kind = ConfigLine::Kind;
    struct Case {
        std::string text;
        Kind kind;
        std::string keyword;  // as written
        std::string entry;    // the table's name for a Setting
        std::string value;
        bool quoted;
        std::string warning;
    };
    // The keyword runs to the first blank and loses one closing colon: "SLEEP:" is sleep, but
    // "sleep::" leaves "sleep:", which is unknown. Quotes come off only as a pair around the whole
    // value, so a lone quote stays and "a"b" between quotes keeps its inner one. A keyword with a
    // colon inside is reported only up to the colon, which keeps a value such as "./secret" out of
    // the message.
    const Case cases[] = {
        {"", Kind::Blank, "", "", "", false, ""},
        {" \t\r", Kind::Blank, "", "", "", false, ""},
        {"# sleep 3", Kind::Comment, "#", "", "sleep 3", false, ""},
        {"   #sleep 3", Kind::Comment, "#sleep", "", "3", false, ""},
        {"sleep 3", Kind::Setting, "sleep", "sleep", "3", false, ""},
        {"  SLEEP:\t3 \r", Kind::Setting, "SLEEP", "sleep", "3", false, ""},
        {"fatformat true", Kind::Setting, "fatformat", "Fatformat", "true", false, ""},
        {"deny", Kind::Setting, "deny", "deny", "", false, ""},
        {"spoof \"  a b  \"", Kind::Setting, "spoof", "spoof", "  a b  ", true, ""},
        {"spoof \"\"", Kind::Setting, "spoof", "spoof", "", true, ""},
        {"spoof \"", Kind::Setting, "spoof", "spoof", "\"", false, ""},
        {"spoof \"a\"b\"", Kind::Setting, "spoof", "spoof", "a\"b", true, ""},
        {"localpath ./m3   # here", Kind::Setting, "localpath", "localpath", "./m3   # here", false,
         "localpath in f.cfg line 3 holds \" #\": comments go on lines of their own; the value was read whole"},
        {"restrictdepth\t# none", Kind::Setting, "restrictdepth", "restrictdepth", "# none", false,
         "restrictdepth in f.cfg line 3 holds \" #\": comments go on lines of their own; the value was read whole"},
        {"localpath \"./m # quoted\"", Kind::Setting, "localpath", "localpath", "./m # quoted", true, ""},
        {"localpth ./m", Kind::Unknown, "localpth", "", "./m", false,
         "Unknown keyword localpth in f.cfg line 3; ignored (did you mean localpath?)"},
        {"usr x", Kind::Unknown, "usr", "", "x", false,
         "Unknown keyword usr in f.cfg line 3; ignored (did you mean user?)"},
        {"user:me@example.org", Kind::Unknown, "user:me@example.org", "", "", false,
         "user: in f.cfg line 3 has no blank after the colon; ignored"},
        {"localpth:./secret", Kind::Unknown, "localpth:./secret", "", "", false,
         "Unknown keyword localpth... in f.cfg line 3; ignored (did you mean localpath?)"},
        {"sleep:: 3", Kind::Unknown, "sleep:", "", "3", false,
         "sleep: in f.cfg line 3 has no blank after the colon; ignored"},
        {std::string(50, 'k') + " v", Kind::Unknown, std::string(50, 'k'), "", "v", false,
         "Unknown keyword " + std::string(40, 'k') + "... in f.cfg line 3; ignored"},
        // A lone colon leaves an empty keyword: no comment, and unknown.
        {":", Kind::Unknown, "", "", "", false, "Unknown keyword  in f.cfg line 3; ignored"},
        {"  : x", Kind::Unknown, "", "", "x", false, "Unknown keyword  in f.cfg line 3; ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ConfigLine line = parseConfigLine(c.text, kPlace);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.keyword, c.keyword);
        // Blank, comment and unknown lines have a null entry, which is compared as an empty name.
        EXPECT_EQ(line.entry ? std::string(line.entry->name) : "", c.entry);
        EXPECT_EQ(line.value, c.value);
        EXPECT_EQ(line.quoted, c.quoted);
        EXPECT_EQ(line.warning, c.warning);
    }
}

std::string sourceFile(const std::string& relative)
{
    // The source directory comes from a macro that the build has to define. A file that cannot be
    // opened yields an empty string, not an error, so callers must check what they get.
    std::ifstream in(std::string(QUILLMERE_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The man page writes a hyphen in a name as "\-".
std::string manPageName(std::string_view name)
{
    // For example, "server-file" becomes "server\-file".
    std::string escaped;
    for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return escaped;
}

TEST(ConfigKeywords, EveryKeywordIsDocumentedWithItsKindOfValue)
{
    const std::string reference = sourceFile("docs/configuration.md");
    const std::string manPage = sourceFile("docs/quillmere.1");
    // Stops here when a document could not be read; otherwise each keyword in the table would fail
    // on its own.
    ASSERT_FALSE(reference.empty());
    ASSERT_FALSE(manPage.empty());
    for (const ConfigKeyword& k : configKeywords()) {
        SCOPED_TRACE(std::string(k.name));
        // The line feed ties the match to the start of a table row, and the closing bar makes the
        // kind match whole, not just its beginning.
        EXPECT_NE(reference.find("\n| `" + std::string(k.name) + "` | " + std::string(k.kind) + " |"),
                  std::string::npos);
        // ".BI name " kind"", or ".BR" where the kind holds words in bold.
        const std::string entry = " " + manPageName(k.name) + " \"";
        // The blank before the name and the quote after it keep a name from being found inside a
        // longer one.
        EXPECT_TRUE(manPage.find("\n.BI" + entry) != std::string::npos ||
                    manPage.find("\n.BR" + entry) != std::string::npos);
    }
}

// The reverse of the test before: each row of the reference table must name a keyword that the
// program knows.
TEST(ConfigKeywords, TheReferenceDocumentsNoKeywordThatIsNone)
{
    const std::string reference = sourceFile("docs/configuration.md");
    const std::size_t table = reference.find("| Keyword | Value |");
    ASSERT_NE(table, std::string::npos);
    std::istringstream rows(reference.substr(table));
    std::string row;
    std::getline(rows, row);  // the heading
    std::getline(rows, row);  // its rule
    int documented = 0;
    // The first line that does not open a row ends the table, so a row after a gap would go
    // uncounted and fail the total below.
    while (std::getline(rows, row) && row.starts_with("| `")) {
        // The name starts after the bar, the blank and the backquote. In "| `sleep` |" the closing
        // backquote is at 8, so the length is 8 - 3 = 5.
        const std::string name = row.substr(3, row.find('`', 3) - 3);
        const ConfigLine line = parseConfigLine(name + " v", kPlace);
        ASSERT_NE(line.entry, nullptr) << name;
        // The lookup ignores letter case, so this comparison is what holds the reference to the
        // table's own spelling, such as "Fatformat".
        EXPECT_EQ(line.entry->name, name);
        ++documented;
    }
    // With every row known, an equal count also catches a keyword that is listed twice.
    EXPECT_EQ(documented, static_cast<int>(configKeywords().size()));
}

// Keywords are looked up without regard to case, so of two names that differ only in case one
// could not be reached.
TEST(ConfigKeywords, NamesAreUniqueInAnyLetterCase)
{
    const auto keywords = configKeywords();
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        for (std::size_t j = i + 1; j < keywords.size(); ++j)
            EXPECT_FALSE(equalsIgnoringCase(keywords[i].name, keywords[j].name)) << keywords[i].name;
    }
}

}  // namespace

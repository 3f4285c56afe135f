/*
 * Runs each link text through the parser and through the code that measures a path before it is
 * cut, and requires the two to agree. The fixture supplies a resolver that answers for every name,
 * so parsing needs no real lookup. Each case is parsed either as a link in one fixed page or as a
 * starting URL. The stored path, the too-long verdict and the uncut path are then compared.
 */
#include "url/remote_path.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "platform/process.h"
#include "support/fake_terminal.h"
#include "support/state.h"
#include "url/paths.h"
#include "url/url_parser.h"

namespace {

std::optional<platform::HostInfo> everyNameResolves(const std::string& name)
{
    // The same name gives the same address within a run, and the OR sets two low bits so that the
    // address is never zero.
    const std::uint32_t address = static_cast<std::uint32_t>(std::hash<std::string>{}(name)) | 0x0a;
    return platform::HostInfo{name, {platform::Address::v4(address)}};
}

class RemotePath : public CleanState {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the resolver and settings assigned below are the ones in
        // force when the test parses.
        CleanState::SetUp();
        platform::setResolver(everyNameResolves);
        settings.setLocalpath("/mirror");
        settings.index = "index.html";
    }

    FakeTerminal terminal;
};

std::string repeated(std::string_view piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// At 300 characters it is over the path limit by itself, with no directory added.
const std::string kLongName = repeated("a", 300);

}  // namespace

// The parser stores the path the too-long check measures, cut at the field:
// a link the check passes is stored whole, one it refuses would be stored
// cut. The two read the same text in the same steps, cleaning included.
TEST_F(RemotePath, TheTooLongCheckMeasuresThePathTheParserStores)
{
    // Length is judged after cleaning and resolving, not on the raw link. The 252 letters pass the
    // limit only once "/base/" makes them 258, and 100 NULs grow to 300 characters as "%00".
    const struct {
        const char* name;
        std::string text;
        bool fromPage;  // found in http://h.example/base/page.html, or a starting URL
        bool tooLong;
        std::string stored;
    } cases[] = {
        {"tabs inside a link are dropped", "dir/" + repeated("\t", 300) + "a.html", true, false, "/base/dir/a.html"},
        {"line breaks inside a link are dropped", "dir/a" + repeated("\r\n", 150) + ".html", true, false,
         "/base/dir/a.html"},
        {"blanks and controls around a link are trimmed", repeated(" ", 200) + "a.html" + repeated("\x01\x7f", 50),
         true, false, "/base/a.html"},
        {"backslashes are slashes", "sub\\dir\\x.html", true, false, "/base/sub/dir/x.html"},
        {"dot segments shorten the path", repeated("../", 100) + "x.html", true, false, "/x.html"},
        {"a scheme without a server is relative", "http:rel.html", true, false, "/base/rel.html"},
        {"a serverless scheme has no directory", "mailto:" + kLongName, true, true, kLongName.substr(0, kPathMax)},
        {"a server alone has the root path", "http://other.example", true, false, "/"},
        {"a server and a port", "http://other.example:8080/" + kLongName, true, true,
         ("/" + kLongName).substr(0, kPathMax)},
        {"a path too long of its own", "/" + kLongName, true, true, ("/" + kLongName).substr(0, kPathMax)},
        {"too long only with the referrer's directory", repeated("b", 252), true, true,
         ("/base/" + repeated("b", 252)).substr(0, kPathMax)},
        {"NULs inside a link are spelled out", "a" + std::string(100, '\0') + "b", true, true,
         ("/base/a" + repeated("%00", 100) + "b").substr(0, kPathMax)},
        {"a starting URL", "http://h.example/" + kLongName, false, true, ("/" + kLongName).substr(0, kPathMax)},
        {"a starting URL without a server keeps its text", kLongName, false, true, kLongName.substr(0, kPathMax)},
    };
    // This owner must outlive the loop, since the cases borrow a raw pointer to it as their
    // referrer.
    UrlRecordPtr page = newUrlRecord("http://h.example/base/page.html", nullptr);
    ASSERT_TRUE(page);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UrlRecord* referrer = c.fromPage ? page.get() : nullptr;
        UrlRecordPtr parsed = newUrlRecord(c.text, referrer);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->OldPath.str(), c.stored);
        EXPECT_EQ(remotePathTooLong(c.text, referrer), c.tooLong);
        std::string uncut = uncutRemotePath(c.text, referrer);
        // A URL with a server alone has an empty uncut path, while the parser stores "/" for it.
        if (uncut.empty()) uncut = "/";
        EXPECT_EQ(uncut.substr(0, kPathMax), parsed->OldPath.str());
        // The comparison is strict: a path of exactly kPathMax characters is stored whole and is
        // not too long.
        EXPECT_EQ(uncut.size() > kPathMax, c.tooLong);
    }
}

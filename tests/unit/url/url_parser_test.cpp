#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "store/local_names.h"
#include "support/fake_terminal.h"
#include "support/records.h"
#include "support/state.h"
#include "tables/keyed_table.h"
#include "url/services.h"
#include "url/url_parser.h"

namespace {

// Every name resolves, each to an address of its own, so that every server
// of a test is a new host under its own name. The official name it reports
// climbs out of any directory: it must never reach a local name.
std::optional<platform::HostInfo> everyNameResolves(const std::string& name)
{
    std::uint32_t address = static_cast<std::uint32_t>(std::hash<std::string>{}(name)) | 0x0a;
    return platform::HostInfo{"../../" + name, {platform::Address::v4(address)}};
}

class UrlParsing : public CleanState {
protected:
    void SetUp() override
    {
        // The base runs first, so that the resolver and settings below are laid over the state it
        // leaves. Some tests call SetUp again in mid-test to begin a fresh run.
        CleanState::SetUp();
        platform::setResolver(everyNameResolves);
        settings.setLocalpath("/mirror");
        settings.Fatformat = 0;
        settings.index = "index.html";
    }

    UrlRecordPtr parse(std::string_view text, UrlRecord* referrer = nullptr)
    {
        UrlRecordPtr record = newNamedUrlRecord(text, referrer);
        EXPECT_TRUE(record);
        return record;
    }

    FakeTerminal terminal;
};

TEST_F(UrlParsing, FillsEveryPartAndBothLocalNames)
{
    struct Case {
        const char* text;
        const char* referrer;  // URL of the referring document, or null
        const char* service;
        const char* server;
        int port;
        const char* oldPath;
        const char* newFile;
        const char* newPath;
    };
    const Case cases[] = {
        {"http://Host:8080/a/b.html", nullptr, "http:", "host", 8080, "/a/b.html",
         "/mirror/host_8080/a/b.html", "/host_8080/a/b.html"},
        {"http://host", nullptr, "http:", "host", 80, "/", "/mirror/host/index.html", "/host/index.html"},
        {"c.html", "http://host/a/b.html", "http:", "host", 80, "/a/c.html", "/mirror/host/a/c.html",
         "/host/a/c.html"},
        {"../x/", "http://host/a/b/c.html", "http:", "host", 80, "/a/x/", "/mirror/host/a/x/index.html",
         "/host/a/x/index.html"},
        {"HTTP://host/", nullptr, "HTTP:", "host", 80, "/", "/mirror/host/index.html", "/host/index.html"},
        {"https://host/s", nullptr, "https:", "host", 443, "/s", "/mirror/host/s", "/host/s"},
        {"https://host:443/s", nullptr, "https:", "host", 443, "/s", "/mirror/host/s", "/host/s"},
        {"https://host:8443/s", nullptr, "https:", "host", 8443, "/s", "/mirror/host_8443/s", "/host_8443/s"},
        {"https://host:80/s", nullptr, "https:", "host", 80, "/s", "/mirror/host_80/s", "/host_80/s"},
        // A link without a scheme on an https page is https as well.
        {"c.html", "https://host:8443/a/b.html", "https:", "host", 8443, "/a/c.html", "/mirror/host_8443/a/c.html",
         "/host_8443/a/c.html"},
        {"//other/x.html", "HTTPS://host/", "HTTPS:", "other", 443, "/x.html", "/mirror/other/x.html",
         "/other/x.html"},
        {"http://host/c.html", "https://host/a/b.html", "http:", "host", 80, "/c.html", "/mirror/host/c.html",
         "/host/c.html"},
        {"dir\\sub\\f.html", "http://host/a/b.html", "http:", "host", 80, "/a/dir/sub/f.html",
         "/mirror/host/a/dir/sub/f.html", "/host/a/dir/sub/f.html"},
        {"a//b/c.html", "http://host/a/b.html", "http:", "b", 80, "/c.html", "/mirror/b/c.html",
         "/b/c.html"},
        {"http://host:0081/y", nullptr, "http:", "host", 81, "/y", "/mirror/host_81/y", "/host_81/y"},
        {"http://host:80", nullptr, "http:", "host", 80, "/", "/mirror/host/index.html", "/host/index.html"},
        {"http://host/?q=1#top", nullptr, "http:", "host", 80, "/?q=1#top", "/mirror/host/_q_1#top",
         "/host/_q_1#top"},
        {"mailto:webmaster", "http://host/a.html", "mailto:", "", 80, "webmaster", "/mirror/_80/webmaster",
         "/_80webmaster"},
        {"ftp://host/pub/", nullptr, "ftp:", "host", 21, "/pub/", "/mirror/host/pub/index.html",
         "/host/pub/index.html"},
        {"/abs.html", "http://host:8080/a/b.html", "http:", "host", 8080, "/abs.html",
         "/mirror/host_8080/abs.html", "/host_8080/abs.html"},
        {"", "http://host/a/b.html", "http:", "host", 80, "/", "/mirror/host/index.html", "/host/index.html"},
        {"http://[::1]:8080/x", nullptr, "http:", "[::1]", 8080, "/x", "/mirror/__1_8080/x", "/__1_8080/x"},
        {"http://[2001:DB8::5]", nullptr, "http:", "[2001:db8::5]", 80, "/", "/mirror/2001_db8__5/index.html",
         "/2001_db8__5/index.html"},
        {"c.html", "http://[::1]:8080/a/b.html", "http:", "[::1]", 8080, "/a/c.html", "/mirror/__1_8080/a/c.html",
         "/__1_8080/a/c.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UrlRecordPtr referrer = c.referrer ? parse(c.referrer) : nullptr;
        UrlRecordPtr record = parse(c.text, referrer.get());
        EXPECT_EQ(record->Service.str(), c.service);
        EXPECT_EQ(record->Server.str(), c.server);
        EXPECT_EQ(record->Port, c.port);
        EXPECT_EQ(record->OldPath.str(), c.oldPath);
        EXPECT_EQ(record->NewFile.str(), c.newFile);
        EXPECT_EQ(record->NewPath.str(), c.newPath);
    }
}

TEST_F(UrlParsing, AParseLeavesTheLocalNamesToTheStore)
{
    // Names are claimed in the order records are named, so a parse that
    // named its record on the way would claim names for URLs never saved.
    // (No classifier: a new host's robots.txt is a record of its own.)
    setHostClassifier(nullptr);
    const std::size_t claimedBefore = tableSize(LocalNameTable);
    UrlRecordPtr record = newUrlRecord("http://h.test/Dir/Page.html", nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->OldPath.str(), "/Dir/Page.html");
    EXPECT_TRUE(record->NewFile.empty());
    EXPECT_TRUE(record->NewPath.empty());
    EXPECT_EQ(tableSize(LocalNameTable), claimedBefore);

    formLocalNames(*record);
    EXPECT_EQ(record->NewFile.str(), "/mirror/h.test/Dir/Page.html");
    EXPECT_EQ(record->NewPath.str(), "/h.test/Dir/Page.html");
    EXPECT_GT(tableSize(LocalNameTable), claimedBefore);
}

TEST_F(UrlParsing, RecordsWhereTheLinkWasFoundAndResetsTheExchange)
{
    UrlRecordPtr referrer = parse("http://host:8080/a/b.html");
    referrer->Depth = 3;
    UrlRecordPtr record = parse("c.html", referrer.get());
    EXPECT_EQ(record->Referer.str(), "http://host:8080/a/b.html");
    EXPECT_EQ(record->RefererPath.str(), "/mirror/host_8080/a/b.html");
    EXPECT_EQ(record->Depth, 4);

    record->Status = 200;
    record->Length = 99;
    record->OldTime = 5;
    record->Flags = 0xff;
    record->BodyFile = platform::openTemporaryFile();
    parseNamedUrl(*record, "http://other/", nullptr);
    EXPECT_EQ(record->Status, 400);
    EXPECT_EQ(record->Length, -1);
    EXPECT_EQ(record->OldTime, 0);
    EXPECT_FALSE(record->BodyFile);
    EXPECT_FALSE(record->Socket.valid());
    EXPECT_EQ(record->Depth, 0);
    EXPECT_TRUE(record->newServer());
    EXPECT_EQ(record->Flags, kNewServer);
    // Without a referrer the previous referrer is kept.
    EXPECT_EQ(record->Referer.str(), "http://host:8080/a/b.html");
}

TEST_F(UrlParsing, CredentialsFollowTheSameServerAndPortOnly)
{
    const std::string credentials = "dXNlcjpwdw==";
    UrlRecordPtr referrer = parse("http://host/a/b.html");
    // Credentials are held by pointer, so the string has to outlive the records, and the check
    // below compares addresses rather than text.
    referrer->Credentials = &credentials;
    struct Case {
        const char* text;
        bool shared;
    };
    // "HOST" matches because server names are lower-cased by the parse. Port 8080 on the same host
    // does not share, and "mailto:" has no server to compare.
    const Case cases[] = {
        {"c.html", true},
        {"http://HOST/x", true},
        {"http://host:8080/x", false},
        {"http://other/x", false},
        {"mailto:x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UrlRecordPtr record = parse(c.text, referrer.get());
        EXPECT_EQ(record->Credentials, c.shared ? &credentials : nullptr);
    }
}

TEST_F(UrlParsing, ReparseFromTheComposedUrlGivesWhatAFreshParseGives)
{
    UrlRecordPtr referrer = parse("http://host/a/b/c.html");
    UrlRecordPtr record = parse("../d/e.html", referrer.get());
    const std::string url = composeUrl(*record).str();
    parseNamedUrl(*record, url, referrer.get());
    UrlRecordPtr fresh = parse(url, referrer.get());
    EXPECT_EQ(record->OldPath.str(), "/a/d/e.html");
    EXPECT_EQ(record->OldPath.str(), fresh->OldPath.str());
    EXPECT_EQ(record->NewFile.str(), fresh->NewFile.str());

    // A record parsed with itself as referrer resolves against what it was.
    parseNamedUrl(*record, "f.html", record.get());
    EXPECT_EQ(record->OldPath.str(), "/a/d/f.html");
}

TEST_F(UrlParsing, TheKeptUrlFollowsEveryWriterOfAUrlField)
{
    // Each step writes URL fields in its own way; after each one the URL the
    // record hands out must be the one its fields compose to now.
    const auto composed = [](const UrlRecord& r) {
        std::string url = (r.Service.empty() ? std::string("http:") : r.Service.str()) + "//" + r.Server.str();
        if (r.Port != serviceDefaultPort(r.Service.empty() ? "http:" : r.Service.view()))
            url += ":" + std::to_string(r.Port);
        return url + r.OldPath.str();
    };
    UrlRecordPtr referrer = parse("http://host/a/b.html");
    UrlRecordPtr record = parse("http://other:81/x/y.html");
    EXPECT_EQ(record->url(), "http://other:81/x/y.html");

    parseNamedUrl(*record, "z.html", referrer.get());  // parsed again, into a record read before
    EXPECT_EQ(record->url(), "http://host/a/z.html");
    EXPECT_EQ(composeUrl(*record).str(), record->url());

    parseNamedUrl(*record, "../q.html", record.get());  // with itself as referrer
    EXPECT_EQ(record->url(), "http://host/q.html");
    EXPECT_EQ(record->url(), composed(*record));

    parseNamedUrl(*record, "HTTP://Host:8080/R", nullptr);
    EXPECT_EQ(record->url(), composed(*record));
    EXPECT_EQ(record->url(), "HTTP://host:8080/R");

    // A record built field by field, without a scheme, gets "http:" from
    // composeUrl; the text read before that stays the same.
    UrlRecord built;
    setUrlField(built.Server, "h.test");
    setUrlField(built.OldPath, "/p");
    EXPECT_EQ(built.url(), "http://h.test/p");
    UrlText out;
    composeUrl(&built, out);
    EXPECT_EQ(out.str(), "http://h.test/p");
    setUrlField(built.Port, 8000);
    EXPECT_EQ(built.url(), "http://h.test:8000/p");
    setUrlField(built.OldPath, "/p/");
    EXPECT_EQ(built.url(), "http://h.test:8000/p/");
}

TEST_F(UrlParsing, BothLocalNamesAreTheMappedTextsAtEveryLengthAroundTheCut)
{
    // The file's name is taken from the mapped path when the path was not
    // cut; near and past the field width the two are formed apart, and must
    // come out as mapping each text on its own gives.
    for (const std::size_t length : {200u, 230u, 235u, 236u, 237u, 238u, 239u, 240u, 250u, 254u, 255u, 300u}) {
        SCOPED_TRACE(length);
        std::string path = "/";
        // Short components d0/, d1/ and so on put a slash every few characters, so a cut falls in
        // or beside a component wherever it lands.
        for (std::size_t i = 0; path.size() < length; ++i) path += "d" + std::to_string(i) + "/";
        path.resize(length);
        // A path ending in "/" would get the index name appended and grow past the length under
        // test.
        if (path.back() == '/') path.back() = 'x';
        SetUp();  // a fresh run for each path
        UrlRecordPtr record = parse("http://host" + path);

        SetUp();  // the same run again, naming the texts by hand
        std::string remote = record->OldPath.str();  // cut to its field
        // Only a cut path can end in "/" here. In the 300 case the 255th character is the slash
        // that closes d65, so the index name is added to a text that already fills its field.
        if (remote.ends_with('/')) remote += "index.html";
        const LocalName newPath = mapPath(std::string_view("/host" + remote));
        // The file is mapped without a leading "/" and then put below localpath. "/mirror/host"
        // takes 12 characters before the path and "/host" only 5, so the two names reach the field
        // width at different path lengths.
        const LocalName newFile = mirrorFile(mapPath(std::string_view("host" + remote)).view());
        EXPECT_EQ(record->NewPath.str(), newPath.str());
        EXPECT_EQ(record->NewFile.str(), newFile.str());
    }
}

TEST_F(UrlParsing, MailAddressesGoToTheMailtoFile)
{
    settings.mailto_file = platform::openTemporaryFile();
    ASSERT_TRUE(settings.mailto_file);
    UrlRecordPtr referrer = parse("http://host/a.html");
    // The returned records are dropped at once, since the parse itself writes the address. Case is
    // ignored in the scheme but kept in the address. "mailtos:" and "news:" write nothing,
    // although "news:" is serverless too.
    parse("mailto:webmaster", referrer.get());
    parse("MAILTO:Other@Host", referrer.get());
    parse("mailtos:not", referrer.get());
    parse("news:comp.x", referrer.get());

    std::FILE* file = settings.mailto_file.get();
    // C requires a repositioning call between writing and reading the same stream, and this one
    // also returns to the start.
    std::rewind(file);
    std::string text;
    // An int holds EOF apart from every byte value, which a char could not.
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    EXPECT_EQ(text, "webmaster\nOther@Host\n");
}

TEST_F(UrlParsing, WithoutLocalpathNewFileKeepsTheRemoteSpelling)
{
    settings.setLocalpath("");
    UrlRecordPtr record = parse("http://host:8080/a b/?x");
    // With no localpath the file name is left unmapped, with its colon, space and "?". NewPath
    // still has each of them turned into "_". The path ends in "x", not "/", so no index name is
    // added.
    EXPECT_EQ(record->NewFile.str(), "host:8080/a b/?x");
    EXPECT_EQ(record->NewPath.str(), "/host_8080/a_b/_x");
}

TEST_F(UrlParsing, APortIsADecimalNumberFrom1To65535OrTheUrlIsMarked)
{
    struct Case {
        const char* text;
        int port;  // 0 where the port is none
    } cases[] = {
        {"http://host:1/", 1},
        {"http://host:65535/", 65535},
        {"http://host:8080", 8080},
        {"http://host:65536/", 0},
        {"http://host:65616/", 0},  // would be 80 in 16 bits
        {"http://host:4294967376/", 0},  // would be 80 in 32 bits
        {"http://host:99999999999999999999/a", 0},
        {"http://host:0/", 0},
        {"http://host:/x", 0},
        {"http://host:", 0},
        {"http://host:81x/y", 0},
        {"http://host:-80/", 0},
        {"http://host:+80/", 0},
        {"http://host: 80/", 0},
        {"http://host:8080?q=1", 0},
        {"//host:70000/x", 0},
    };
    UrlRecordPtr page = parse("http://referrer.test/a.html");
    int asked = 0;
    HostClassifier installed = setHostClassifier([&](UrlRecord& record, Text<65>& out) {
        ++asked;
        out = record.Server.view();
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        asked = 0;
        UrlRecordPtr record = parse(c.text, page.get());
        EXPECT_EQ(record->Port, c.port);
        EXPECT_EQ((record->Flags & kBadPort) != 0, c.port == 0);
        // Its host is not asked for a robots.txt on a port that is none.
        EXPECT_EQ(asked, c.port == 0 ? 0 : 1);
    }
    setHostClassifier(std::move(installed));
}

TEST_F(UrlParsing, OverlongPartsAreCutAtTheirFieldWidths)
{
    const std::string longHost(300, 'h');
    const std::string longPath = "/" + std::string(1000, 'p') + "/x.html";
    struct Case {
        std::string text;
    };
    // In turn these overrun the server, the scheme, the path and the range of int for the port. In
    // the last, "/", 252 letters and "/." make 255 characters, so a cut there would split the ".."
    // segment in two.
    const Case cases[] = {
        {"http://" + longHost + "/a"},
        {std::string(50, 's') + "://host/a"},
        {"http://host" + longPath},
        {"http://host:99999999999999999999/a"},
        {"http://host/" + std::string(252, 'a') + "/../" + std::string(300, '.')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        UrlRecordPtr record = parse(c.text);
        EXPECT_LE(record->Server.size(), 64u);
        EXPECT_LE(record->Service.size(), 19u);
        EXPECT_LE(record->OldPath.size(), 255u);
        EXPECT_LE(record->NewFile.size(), 255u);
        EXPECT_LE(record->NewPath.size(), 255u);
        EXPECT_FALSE(record->OldPath.empty());
        EXPECT_GE(record->Port, 0);
        // The child's Referer is composed from fields already at their limits. A 255-character
        // path with scheme and server before it is too long for the field and has to be cut again.
        UrlRecordPtr child = parse("y.html", record.get());
        EXPECT_LE(child->Referer.size(), 255u);
    }
    EXPECT_EQ(parse("http://" + longHost + "/a")->Server.str(), std::string(64, 'h'));
}

// Splits a local name into its components after the given prefix.
std::vector<std::string> componentsAfter(const std::string& name, const std::string& prefix)
{
    std::vector<std::string> parts;
    // A name that lacks the prefix yields one marker part, which shows up in the failure message,
    // instead of parts cut at the wrong place.
    if (name.compare(0, prefix.size(), prefix) != 0) return {"<outside " + prefix + ">"};
    std::string rest = name.substr(prefix.size());
    std::size_t start = 0;
    // Empty parts are kept: "a//b" gives "a", "" and "b".
    for (std::size_t slash; (slash = rest.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(rest.substr(start, slash - start));
    // The text after the last slash is added even when empty, so the result has at least one part.
    parts.push_back(rest.substr(start));
    return parts;
}

TEST_F(UrlParsing, NoUrlNamesAFileOutsideTheMirror)
{
    // Whatever the resolver answers, and whatever the host table holds, the
    // server part is a name like any other.
    tableAdd(HostTable, "evil", "a/../..", HostKnown);
    tableAdd(HostTable, "dots", "..", HostKnown);
    // The long rows aim at a cut that makes a climbing name. Under "/m", "/m/host/" and 244
    // letters take 252 characters, the slash is number 253 and ".." fills 254 and 255, so the "b"
    // of "..b" would be lost and ".." remain. Other rows hide the dots behind backslashes, percent
    // escapes, an empty server or the host table.
    const std::string texts[] = {
        "http://../x",
        "http://./x",
        "http://..",
        "http://../",
        "http://.:80/..",
        "http://a\\..\\..\\x",
        "http://..\\..\\x",
        "http://%2e%2e/x",
        "http://%2E%2E/%2e%2e/%2e%2e/x",
        "http://host/..",
        "http://host/../../..",
        "http://host/a/..%2f..%2fx",
        "http:///../x",
        "http://:80/..",
        "http:..//..",
        "http://evil/x",
        "http://dots/x",
        "http://host//..//x",
        "http://host/" + std::string(240, 'a') + "/..",
        "http://host/" + std::string(244, 'a') + "/..b",
        "http://host/" + std::string(244, 'a') + "/.b",
        "http://" + std::string(64, '.') + "/x",
        "file://../../etc/passwd",
    };
    for (const std::string& text : texts) {
        // The longest local path validation lets through, and one that leaves
        // a single character.
        for (const std::string& localpath : {std::string("/mirror"), std::string("/m"), "/" + std::string(240, 'm'),
                                             "/" + std::string(252, 'm')}) {
            SCOPED_TRACE(text.substr(0, 60) + " under " + localpath.substr(0, 20));
            settings.setLocalpath(localpath);
            UrlRecordPtr record = parse(text);
            // The slash belongs to the prefix, so "/mirrorx" does not pass for a name below
            // "/mirror". The check is fatal because the size and the parts below mean something
            // only under that prefix.
            ASSERT_TRUE(record->NewFile.view().starts_with(localpath + "/")) << record->NewFile.str();
            // For the 253-character localpath this asks for at least 255 characters: the path, the
            // slash and the one character still free.
            EXPECT_GT(record->NewFile.size(), localpath.size() + 1) << "no name below the mirror";
            const auto parts = componentsAfter(record->NewFile.str(), localpath + "/");
            // Empty components (from "//") are harmless and stay; no
            // component may climb out of the mirror.
            for (const std::string& part : parts) {
                EXPECT_NE(part, ".");
                EXPECT_NE(part, "..");
            }
            // NewPath carries no localpath and is cut at another point than NewFile, so it needs
            // its own check.
            for (const std::string& part : componentsAfter(record->NewPath.str(), "/")) {
                EXPECT_NE(part, ".");
                EXPECT_NE(part, "..");
            }
        }
    }
}

TEST_F(UrlParsing, RelativeLinkFoundOnTheOddHostStaysInside)
{
    // The server itself is "..", so links that inherit it bring a dotted name along even when
    // their own text has none.
    UrlRecordPtr referrer = parse("http://../a/b.html");
    // These climb by path, by backslash, by naming a dotted server anew, and by a serverless
    // scheme whose whole path is dots.
    for (const char* text : {"../../../x", "..\\..\\y", "//../z", "mailto:../../w"}) {
        SCOPED_TRACE(text);
        UrlRecordPtr record = parse(text, referrer.get());
        for (const std::string& part : componentsAfter(record->NewFile.str(), "/mirror/")) {
            EXPECT_NE(part, ".");
            EXPECT_NE(part, "..");
        }
    }
}

TEST_F(UrlParsing, LineBreaksAndTabsInALinkAreDroppedAndItsEndsTrimmed)
{
    using namespace std::string_literals;
    // As browsers do: no link can carry a line into a request or a log.
    struct Case {
        std::string text;
        const char* server;
        const char* oldPath;
    };
    const Case cases[] = {
        {"http://h.test/a b\r\nX-Injected: 1", "h.test", "/a bX-Injected: 1"},
        {"  \t http://h.test/x.html\n ", "h.test", "/x.html"},
        {"http://h.\ntest/\ty.html", "h.test", "/y.html"},
        {std::string("\x01http://h.test/z.html\x7f"), "h.test", "/z.html"},
        // A backslash alone, with nothing to drop, still separates as "/" does.
        {"http:\\\\h.test\\dir\\b.html", "h.test", "/dir/b.html"},
        // A NUL inside is spelled "%00", not the end of the link; around it,
        // it is trimmed as any control character is.
        {"http://h.test/nul\0a.html"s, "h.test", "/nul%00a.html"},
        {"\0http://h.test/\0\0\\x\0"s, "h.test", "/%00%00/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UrlRecordPtr r = parse(c.text);
        EXPECT_EQ(r->Server.str(), c.server);
        EXPECT_EQ(r->OldPath.str(), c.oldPath);
    }
    // Its local name is the escaped path's, so it never shares the file of
    // the link that the NUL would have cut it to.
    EXPECT_EQ(parse("http://h.test/nul\0a.html"s)->NewFile.str(), "/mirror/h.test/nul_00a.html");
    UrlRecordPtr mail = parse("mailto:a@h.test\nforged line", parse("http://h.test/").get());
    EXPECT_EQ(mail->OldPath.str(), "a@h.testforged line");
}

// With no classifier a parse stands on its own: the server keeps the name its
// text or referrer gives, lower-cased, and no host is resolved, recorded or
// marked new. Putting the classifier back brings classification back.
TEST_F(UrlParsing, WithoutAClassifierTheServerStaysAsWrittenAndNoHostIsRecorded)
{
    std::vector<std::string> asked;
    // Wraps the usual resolver, so the answers stay the same and each question is noted. The list
    // is captured by reference and has to be alive whenever the resolver is called.
    platform::setResolver([&asked](const std::string& name) {
        asked.push_back(name);
        return everyNameResolves(name);
    });
    // The call hands back the classifier that was in place. It is kept here because it is put back
    // further down.
    HostClassifier installed = setHostClassifier(nullptr);
    ASSERT_TRUE(installed);

    struct Case {
        const char* text;
        const char* referrer;  // URL of the referring document, or null
        const char* server;
        const char* newPath;
    };
    const Case cases[] = {
        {"http://Host.TEST:8080/a.html", nullptr, "host.test", "/host.test_8080/a.html"},
        {"c.html", "http://Ref.Test/a/b.html", "ref.test", "/ref.test/a/c.html"},
        {"HTTP://10.0.0.1/", nullptr, "10.0.0.1", "/10.0.0.1/index.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UrlRecordPtr referrer = c.referrer ? parse(c.referrer) : nullptr;
        UrlRecordPtr record = parse(c.text, referrer.get());
        EXPECT_EQ(record->Server.str(), c.server);
        EXPECT_EQ(record->NewPath.str(), c.newPath);
        // Even a host named for the first time gets no new-server mark.
        EXPECT_EQ(record->Flags, 0);
    }
    // Both checks have to come before the classifier returns, since the next parse asks the
    // resolver and fills the table.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(tableSize(HostTable), 0u);

    // Returns the classifier being replaced, which is null at this point, hence the expected
    // false.
    EXPECT_FALSE(setHostClassifier(std::move(installed)));
    // This host was parsed above, yet it counts as new, because that parse left no entry behind.
    // The single question now asked uses the lower-cased name.
    EXPECT_TRUE(parse("http://Host.TEST/")->newServer());
    EXPECT_EQ(tableLookup(HostTable, "host.test", false, nullptr), HostKnown);
    EXPECT_EQ(asked, std::vector<std::string>{"host.test"});
}

// A server in brackets is an IPv6 address, kept with its brackets so that
// the URL composes as it was written; a '[' that opens no address names no
// server at all, with a referrer or without.
TEST_F(UrlParsing, AServerInBracketsIsAnIpv6AddressOrTheUrlNamesNoServer)
{
    struct Case {
        const char* text;
        const char* url;  // as composed, or null where the text names no server
    } cases[] = {
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"http://[::1]/x", "http://[::1]/x"},
        {"http://[::1]:80/", "http://[::1]/"},
        {"http://[::1]", "http://[::1]/"},
        {"HTTP://[::A:1]/", "HTTP://[::a:1]/"},
        {"http://[::ffff:127.0.0.1]:81/y", "http://[::ffff:127.0.0.1]:81/y"},
        {"http://[::1/", nullptr},
        {"http://[::1", nullptr},
        {"http://[zz]/", nullptr},
        {"http://[]/", nullptr},
        {"http://[::1]x/", nullptr},
        {"http://[::1]]/", nullptr},
        {"http://[127.0.0.1]/", nullptr},
        {"http://[fe80::1%25eth0]/", nullptr},
        {"http://[::1:8080/x]", nullptr},
    };
    UrlRecordPtr page = parse("http://referrer.test/a.html");
    for (const Case& c : cases) {
        for (UrlRecord* referrer : {static_cast<UrlRecord*>(nullptr), page.get()}) {
            SCOPED_TRACE(std::string(c.text) + (referrer ? " in a page" : ""));
            UrlRecordPtr record = parse(c.text, referrer);
            EXPECT_EQ((record->Flags & kBadAddress) != 0, c.url == nullptr);
            if (c.url) EXPECT_EQ(record->url(), c.url);
            else EXPECT_TRUE(record->Server.empty());
        }
    }
}

TEST_F(UrlParsing, TextWithoutServerOrReferrerIsMarkedNotFatal)
{
    UrlRecordPtr record = newNamedUrlRecord("b.html", nullptr);
    ASSERT_TRUE(record);
    EXPECT_NE(record->Flags & kNoServer, 0);
    EXPECT_TRUE(record->Server.empty());
    EXPECT_EQ(record->OldPath.str(), "b.html");
}

}  // namespace

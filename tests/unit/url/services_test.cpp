/*
 * Checks how a scheme selects its default port and its class, and how a record's fields are
 * composed back into URL text. The two are linked: composing leaves the port out when it equals
 * the scheme's default. Composing is tested with a returned text and with a buffer the caller
 * passes, including a missing scheme, a null record and fields of the greatest length.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/records.h"
#include "support/state.h"
#include "url/services.h"

namespace {

// A longer scheme takes the class of the entry it begins with, so "httpx:" gets port 80 without
// TLS. "htt:" is shorter than "http" and matches nothing, which gives port 0 and false throughout.
TEST(ServiceClasses, MatchByPrefixIgnoringCaseFirstEntryWins)
{
    struct Case {
        const char* service;
        int port;
        bool followed;
        bool serverless;
        // Defaults to false so that only the https rows have to name it.
        bool tls = false;
    };
    // "https" is tried before "http", which would take it as a prefix.
    const Case cases[] = {
        {"http:", 80, true, false},     {"HTTP:", 80, true, false},
        {"https:", 443, true, false, true}, {"HTTPS:", 443, true, false, true},
        {"httpx:", 80, true, false},    {"file:", 80, true, false},
        {"files:", 80, true, false},    {"ftp:", 21, false, false},
        {"Gopher:", 70, false, false},  {"telnet:", 23, false, false},
        {"mailto:", 0, false, true},    {"MAILTO:", 0, false, true},
        {"newsgroup:", 0, false, true}, {"news:", 0, false, true},
        {"javascript:", 0, false, false}, {":", 0, false, false},
        {"htt:", 0, false, false},      {"", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(serviceDefaultPort(c.service), c.port);
        EXPECT_EQ(isFollowedService(c.service), c.followed);
        EXPECT_EQ(isServerlessService(c.service), c.serverless);
        EXPECT_EQ(usesTls(c.service), c.tls);
    }
}

TEST(ComposeUrl, WritesSchemeServerPortAndPath)
{
    struct Case {
        const char* service;
        const char* server;
        int port;
        const char* oldPath;
        const char* url;
    };
    // Port 80 is written out for https, whose default is 443, and port 0 for gopher, whose default
    // is 70. A mailto URL gets neither "//" nor a port, even when the port field holds 80. With a
    // server, a path lacking its leading "/" is given one.
    const Case cases[] = {
        {"http:", "host", 80, "/a/b.html", "http://host/a/b.html"},
        {"http:", "host", 8080, "/", "http://host:8080/"},
        {"HTTPS:", "host", 443, "/a", "HTTPS://host/a"},
        {"https:", "host", 80, "/a", "https://host:80/a"},
        {"https:", "host", 8443, "/a", "https://host:8443/a"},
        {"gopher:", "host", 0, "/x", "gopher://host:0/x"},
        {"ftp:", "host", 21, "/pub/", "ftp://host/pub/"},
        {"mailto:", "", 0, "webmaster", "mailto:webmaster"},
        {"mailto:", "", 80, "webmaster", "mailto:webmaster"},
        {"http:", "host", 80, "x.html", "http://host/x.html"},
        {"http:", "host", 80, "", "http://host/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        UrlRecord record;
        setUrlField(record.Service, c.service);
        setUrlField(record.Server, c.server);
        setUrlField(record.Port, c.port);
        setUrlField(record.OldPath, c.oldPath);
        // The comparison walks the fields before any URL is kept, and reads
        // the kept one after; both agree with the composed text.
        const std::string url = c.url;
        for (int kept = 0; kept < 2; ++kept) {
            EXPECT_TRUE(record.urlIs(url)) << kept;
            // One character more and one fewer must both fail, so a match on a mere prefix is not
            // enough.
            EXPECT_FALSE(record.urlIs(url + "/")) << kept;
            EXPECT_FALSE(record.urlIs(url.substr(0, url.size() - 1))) << kept;
            EXPECT_EQ(composeUrl(record).str(), c.url);
        }
    }
}

// The overload taking a pointer writes the default scheme back into the record, so Service is
// changed afterwards as well as the text.
TEST(ComposeUrl, EmptySchemeBecomesHttpInTheRecordItself)
{
    UrlRecord record;
    setUrlField(record.Server, "host");
    setUrlField(record.OldPath, "/a");
    UrlText out;
    composeUrl(&record, out);
    EXPECT_EQ(out.str(), "http://host/a");
    EXPECT_EQ(record.Service.str(), "http:");
}

TEST(ComposeUrl, NullRecordLeavesTheBufferAlone)
{
    UrlText out("unchanged");
    composeUrl(nullptr, out);
    EXPECT_EQ(out.str(), "unchanged");
}

TEST(ComposeUrl, LongestFieldsFitTheBuffer)
{
    UrlRecord record;
    setUrlField(record.Service, std::string(19, 's'));
    setUrlField(record.Server, std::string(64, 'h'));
    // The lowest 32-bit int is the longest port text, 11 characters with its sign. It is written
    // as a subtraction because 2147483648 does not fit an int.
    setUrlField(record.Port, -2147483647 - 1);
    setUrlField(record.OldPath, std::string(255, 'p'));
    const std::string url = composeUrl(record).str();
    // The sum is 353: scheme, "//", server, ":", port, the "/" added before the path, and the
    // path.
    EXPECT_EQ(url.size(), 19u + 2 + 64 + 1 + 11 + 1 + 255);
    // The last 256 characters are the added "/" and the 255 of the path, so finding "/p" there
    // shows that the end was not cut.
    EXPECT_EQ(url.substr(url.size() - 256, 2), "/p");
}

}  // namespace

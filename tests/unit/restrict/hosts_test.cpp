#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "report/reports.h"
#include "restrict/hosts.h"
#include "tables/keyed_table.h"
#include "core/settings.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"
#include "support/records.h"
#include "support/state.h"
#include "url/url_parser.h"
#include "store/local_names.h"

namespace {

// Lays the four parts out in memory in network order and copies them as they lie. The number this
// gives depends on the machine's byte order, so it is good for comparing with other addresses kept
// in that form, not for arithmetic.
std::uint32_t addressOf(int a, int b, int c, int d)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// The addresses hostAddresses gives for one IPv4 address.
std::vector<platform::Address> onlyAddress(int a, int b, int c, int d)
{
    return {platform::Address::v4(addressOf(a, b, c, d))};
}

// Answers from a fixed list of names and records every question, so a test
// can tell which names reached the resolver.
class HostClassification : public CleanState {
protected:
    void SetUp() override
    {
        CleanState::SetUp();
        platform::setResolver([this](const std::string& name) -> std::optional<platform::HostInfo> {
            asked.push_back(name);
            auto it = addresses.find(name);
            if (it == addresses.end()) return std::nullopt;
            return platform::HostInfo{"official." + name, {platform::Address::v4(it->second)}};
        });
    }

    // Classifies a fresh record naming server, as the parser does before the
    // crawl starts.
    UrlRecordPtr classify(const std::string& server, int* code = nullptr)
    {
        auto record = std::make_unique<UrlRecord>();
        setUrlField(record->Server, server);
        Text<65> name;
        const int result = classifyHost(*record, name, nullptr);
        // classifyHost delivers the name through its output argument, so it is stored in the
        // record here for the tests to read.
        setUrlField(record->Server, name);
        if (code) *code = result;
        return record;
    }

    // Looked up by exact text, so keys have to be in lower case; a name asked in capitals would
    // not be found.
    std::map<std::string, std::uint32_t> addresses;
    std::vector<std::string> asked;
    FakeTerminal terminal;
};

TEST_F(HostClassification, NewNameIsLowerCasedRecordedWithItsAddressAndMarkedNew)
{
    addresses["host.test"] = addressOf(10, 0, 0, 1);
    int code = 0;
    UrlRecordPtr first = classify("Host.TEST", &code);
    EXPECT_EQ(code, HostKnown);
    EXPECT_EQ(first->Server.str(), "host.test");
    EXPECT_TRUE(first->newServer());

    std::string canonical;
    EXPECT_EQ(tableLookup(HostTable, "host.test", false, &canonical), HostKnown);
    EXPECT_EQ(canonical, "host.test");
    EXPECT_EQ(tableSize(HostTable), 1u);
    EXPECT_EQ(hostAddresses("HOST.test"), onlyAddress(10, 0, 0, 1));

    // Met again in any spelling: no second resolver call, not new.
    UrlRecordPtr again = classify("HOST.test", &code);
    EXPECT_EQ(code, HostKnown);
    EXPECT_EQ(again->Server.str(), "host.test");
    EXPECT_FALSE(again->newServer());
    EXPECT_EQ(asked, std::vector<std::string>{"host.test"});
}

TEST_F(HostClassification, NamesThatShareAnAddressStayServersOfTheirOwn)
{
    // Shared hosting: two sites on one address must keep their own names, or
    // bob's pages would be asked of alice's site and saved as bob's.
    addresses["alice.test"] = addressOf(10, 0, 0, 7);
    addresses["bob.test"] = addressOf(10, 0, 0, 7);
    UrlRecordPtr alice = classify("alice.test");
    UrlRecordPtr bob = classify("Bob.test");
    EXPECT_TRUE(alice->newServer());
    EXPECT_TRUE(bob->newServer());
    EXPECT_EQ(bob->Server.str(), "bob.test");
    EXPECT_EQ(hostAddresses("bob.test"), onlyAddress(10, 0, 0, 7));

    // Each is resolved once, and the dotted address is a name of its own too.
    UrlRecordPtr later = classify("bob.TEST");
    EXPECT_EQ(later->Server.str(), "bob.test");
    EXPECT_FALSE(later->newServer());
    UrlRecordPtr dotted = classify("10.0.0.7");
    EXPECT_EQ(dotted->Server.str(), "10.0.0.7");
    EXPECT_TRUE(dotted->newServer());
    EXPECT_EQ(asked, (std::vector<std::string>{"alice.test", "bob.test"}));
    EXPECT_EQ(tableSize(HostTable), 3u);
}

// The text of a dotted address holds the address, so the host is known and recorded though the
// resolver has no entry for it.
TEST_F(HostClassification, DottedAddressIsItsOwnNameAndNeedsNoResolver)
{
    UrlRecordPtr record = classify("10.1.2.3");
    EXPECT_TRUE(record->newServer());
    EXPECT_EQ(record->Server.str(), "10.1.2.3");
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(tableSize(HostTable), 1u);
    EXPECT_EQ(tableLookup(HostTable, "10.1.2.3", false, nullptr), HostKnown);
}

TEST_F(HostClassification, UnresolvableNameIsReportedOnceAndRemembered)
{
    reportFiles.localMap.open(platform::openTemporaryFile());
    reportFiles.remoteMap.open(platform::openTemporaryFile());
    ASSERT_TRUE(reportFiles.localMap && reportFiles.remoteMap);

    int code = 0;
    UrlRecordPtr record = classify("Nowhere.TEST", &code);
    EXPECT_EQ(code, HostUnresolved);
    EXPECT_EQ(record->Server.str(), "nowhere.test");
    EXPECT_TRUE(record->newServer());
    EXPECT_EQ(tableLookup(HostTable, "nowhere.test", false, nullptr), HostUnresolved);
    EXPECT_EQ(tableSize(HostTable), 1u);
    EXPECT_TRUE(hostAddresses("nowhere.test").empty());

    const std::string line = "Unable to resolve host name: nowhere.test";
    EXPECT_NE(terminal.take().find("  " + line + "\n\r"), std::string::npos);
    EXPECT_EQ(wholeOf(reportFiles.localMap.flushedStream()), "<br>" + line + "\n");
    EXPECT_EQ(wholeOf(reportFiles.remoteMap.flushedStream()), "<br>" + line + "\n");

    UrlRecordPtr again = classify("nowhere.test", &code);
    EXPECT_EQ(code, HostUnresolved);
    EXPECT_FALSE(again->newServer());
    EXPECT_EQ(terminal.take().find(line), std::string::npos);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(HostClassification, ServerlessRecordGivesEmptyNameAndAddsNothing)
{
    UrlRecord record;
    // Filled beforehand, so that an empty result proves the output was overwritten and not left
    // alone.
    Text<65> out("previous");
    EXPECT_EQ(classifyHost(record, out, nullptr), HostKnown);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(record.newServer());
    EXPECT_EQ(tableSize(HostTable), 0u);
    EXPECT_TRUE(asked.empty());
}

// Calls classifyHost without the helper, so the name is checked in the output argument itself.
TEST_F(HostClassification, OutputReceivesTheLowerCasedName)
{
    addresses["x.test"] = addressOf(10, 0, 0, 9);
    UrlRecord record;
    setUrlField(record.Server, "X.Test");
    Text<65> out;
    EXPECT_EQ(classifyHost(record, out, nullptr), HostKnown);
    EXPECT_EQ(out.str(), "x.test");
    EXPECT_EQ(asked, std::vector<std::string>{"x.test"});
}

// The parser's classifier judges each new host against the document its
// source names at that parse: a named host limit means that name before the
// crawl and the current document's host during it. Only a host within the
// limit has its robots.txt asked for.
TEST_F(HostClassification, TheInstalledClassifierJudgesANewHostAgainstTheDocumentOfThatParse)
{
    int connections = 0;
    platform::setConnector([&connections](const platform::Address&, std::uint16_t, bool* socketFailed) {
        ++connections;
        if (socketFailed) *socketFailed = false;
        return -1;
    });
    const UrlRecord* current = nullptr;
    installHostClassifier([&current] { return current; });

    struct Case {
        const char* limit;
        const char* current;  // host of the current document, or null before the crawl
        const char* host;
        bool robotsAsked;
    };
    const Case cases[] = {
        {"a.test", nullptr, "a.test", true},
        {"b.test", nullptr, "c.test", false},
        {"d.test", "e.test", "e.test", true},
        {"f.test", "g.test", "f.test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        addresses[c.host] = addressOf(10, 0, 0, 5);
        settings.restrictedhost = c.limit;
        UrlRecord document;
        if (c.current) setUrlField(document.Server, c.current);
        current = c.current ? &document : nullptr;
        const int before = connections;
        UrlRecordPtr record = newNamedUrlRecord(std::string("http://") + c.host + "/x.html", nullptr);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->newServer());
        EXPECT_EQ(connections > before, c.robotsAsked);
    }
}

TEST_F(HostClassification, HostAddressesReadOnlyAddressTextAndTheTable)
{
    const std::vector<platform::Address> none;
    const std::vector<platform::Address> loopback6 = {*platform::parseIpv6("::1")};
    struct Case {
        const char* name;
        std::vector<platform::Address> addresses;
    };
    const Case cases[] = {
        {"127.0.0.1", onlyAddress(127, 0, 0, 1)},
        {"255.255.255.255", onlyAddress(255, 255, 255, 255)},
        {"0.0.0.0", onlyAddress(0, 0, 0, 0)},
        {"256.0.0.1", none},
        {"1.2.3", none},
        {"1.2.3.4.5", none},
        {"1.2.3.", none},
        {"1..2.3", none},
        {"1.2.3.4x", none},
        {"1234.1.1.1", none},
        {"[::1]", loopback6},
        {"[2001:db8::5]", {*platform::parseIpv6("2001:db8::5")}},
        {"::1", none},
        {"[::1", none},
        {"[127.0.0.1]", none},
        {"[fe80::1%25eth0]", none},
        {"unknown.test", none},
        {"", none},
    };
    addresses["unknown.test"] = addressOf(10, 9, 9, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hostAddresses(c.name), c.addresses);
    }
    EXPECT_TRUE(asked.empty());
}

TEST_F(HostClassification, ClearedTableForgetsAddresses)
{
    addresses["gone.test"] = addressOf(10, 0, 0, 3);
    classify("gone.test");
    ASSERT_EQ(hostAddresses("gone.test"), onlyAddress(10, 0, 0, 3));
    tableClear(HostTable);
    EXPECT_TRUE(hostAddresses("gone.test").empty());
}

}  // namespace

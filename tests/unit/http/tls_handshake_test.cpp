// The TLS handshake of an https URL is bounded as every wait for a server
// is: by the receive time-out, and by the wait check that a quit answers.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "http/connection.h"
#include "platform/net.h"
#include "unit/http/http_fixture.h"

namespace {

class TlsHandshakeTest : public HttpFixture {};

TEST_F(TlsHandshakeTest, AServerThatNeverAnswersTheHandshakeEndsItAtTheTimeOutOrAQuit)
{
    struct Case {
        const char* name;
        std::function<bool()> waitCheck;
        const char* reason;
    };
    const Case cases[] = {
        {"silence", {}, "timed out"},
        {"a quit", [] { return false; }, "stopped"},
    };
    platform::setReceiveTimeout(1);
    // The scripted server waits for a header block that a handshake never
    // ends: to the client it keeps silent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string authority = hostPort();
        const Text<256> limit = settings.restrictedhost;
        settings.restrictedhost = ".invalid";
        UrlRecordPtr r = newNamedUrlRecord("https://" + authority + "/x.html", nullptr);
        settings.restrictedhost = limit;
        ASSERT_NE(r, nullptr);
        takeMaps();
        platform::setWaitCheck(c.waitCheck);
        EXPECT_EQ(httpConnect(*r), -1);
        platform::setWaitCheck({});
        const std::string line = "TLS with " + authority + " failed: " + std::string(c.reason);
        EXPECT_NE(term().output.find("  *** " + line), std::string::npos) << term().output;
        EXPECT_EQ(takeMaps().remote, "<br>" + line + "\n");
        EXPECT_FALSE(r->Socket.valid());
        EXPECT_EQ(r->Tls, nullptr);
    }
}

}  // namespace

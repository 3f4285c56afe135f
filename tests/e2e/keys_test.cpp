// Key commands typed while the built program is inside a link's dispatch.

#include <gtest/gtest.h>

#include <string>

#include "support/http_server.h"
#include "support/pty_runner.h"

namespace {

TEST(KeysDuringDispatch, AnAddTypedWhileANewHostsRobotsTxtArrivesWaitsForTheDispatchToFinish)
{
    // The page links to a second host ("localhost", the same server); its
    // robots.txt is fetched inside that link's dispatch and answered late,
    // so the A key arrives while the dispatch is under way.
    ScriptedHttpServer server;
    const std::string port = std::to_string(server.port());
    server.on("/", ScriptedHttpServer::reply(200, {"Content-Type: text/html"},
                                             "<a href=\"http://localhost:" + port + "/other.html\">other</a>"));
    server.on("/robots.txt", CannedReply{ScriptedHttpServer::reply(404, {}, "none"), std::chrono::milliseconds(1500)});
    server.on("/other.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>other"));
    server.on("/added.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>added"));

    TempDir dir;
    const std::string config = dir.write("run.cfg", "interactive false\nuser tester@example.org\n"
                                                    "localpath " + dir.file("mirror") + "\nsleep 1\n"
                                                    "restrictdepth 0\nrestricthost no\n"
                                                    "add http://127.0.0.1:" + port + "/\n");
    PtyProcess run(sandboxedRun(dir, {config}));

    // Requests: robots.txt and "/" of the first host, then the second
    // host's robots.txt, which is held back.
    ASSERT_TRUE(server.waitForRequests(3, std::chrono::seconds(20)));
    ASSERT_EQ(server.targets()[2], "/robots.txt");
    run.send("A");
    ASSERT_TRUE(run.waitFor("Enter URL to add: ", std::chrono::seconds(20))) << run.output();
    run.send("http://127.0.0.1:" + port + "/added.html\r");
    EXPECT_EQ(run.waitExit(std::chrono::seconds(30)), 0) << run.output();

    const std::string& out = run.output();
    const std::size_t link = out.find("LINK:     ../localhost_" + port + "/other.html");
    const std::size_t prompt = out.find("Enter URL to add: ");
    ASSERT_NE(link, std::string::npos) << out;
    EXPECT_LT(link, prompt) << out;
    EXPECT_NE(out.find("Current URL: http://127.0.0.1:" + port + "/added.html"), std::string::npos) << out;
    EXPECT_NE(out.find("Current URL: http://localhost:" + port + "/other.html"), std::string::npos) << out;
}

}  // namespace

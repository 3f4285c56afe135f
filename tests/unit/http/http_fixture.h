#pragma once
// An HTTP client set up against the scripted server: every test host name
// resolves to 127.0.0.1 and URLs carry the server's port, both map files are
// open in a fresh mirror, and the terminal is scripted.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <string>

#include "core/settings.h"
#include "platform/process.h"
#include "support/http_server.h"
#include "unit/crawl/map_fixture.h"
#include "url/url_parser.h"
#include "store/local_names.h"

class HttpFixture : public MapFixture {
protected:
    void SetUp() override
    {
        MapFixture::SetUp();
        platform::setResolver([](const std::string& name) -> std::optional<platform::HostInfo> {
            if (name == "unresolved.test") return std::nullopt;
            return platform::HostInfo{name, {platform::Address::v4(htonl(INADDR_LOOPBACK))}};
        });
        settings.sleep = 0;
    }

    // "http://<host>:<port><path>" on the scripted server.
    std::string url(const std::string& path, const std::string& host = "h.test") const
    {
        return "http://" + host + ":" + std::to_string(server.port()) + path;
    }
    // "<host>:<port>", as the Host header names it.
    std::string hostPort(const std::string& host = "h.test") const
    {
        return host + ":" + std::to_string(server.port());
    }
    // A record on the scripted server for the client's own tests, which
    // count every request and every pause: it is made under a host limit
    // that leaves its host out, so that making it reads no robots.txt.
    UrlRecordPtr record(const std::string& path, const std::string& host = "h.test") const
    {
        return recordOn(server, path, host);
    }
    // The same on another scripted server.
    static UrlRecordPtr recordOn(const ScriptedHttpServer& on, const std::string& path,
                                 const std::string& host = "h.test")
    {
        const Text<256> limit = settings.restrictedhost;
        settings.restrictedhost = ".invalid";
        UrlRecordPtr made = newNamedUrlRecord("http://" + host + ":" + std::to_string(on.port()) + path, nullptr);
        settings.restrictedhost = limit;
        return made;
    }

    ScriptedHttpServer server;
};

#pragma once
// The process-wide settings: one field per configuration keyword, named after
// it, plus the fields derived from them. Filled once at start (defaults,
// configuration files, start-up questions), adjusted by validation and by the
// crawl start, then read by everyone. Reading the configuration files into it
// is the start-up's work (startup/settings_files.h).

#include <array>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "platform/files.h"

inline constexpr const char* kProgramId = "Quillmere/1.810";
inline constexpr int kCommandSlots = 4;  // default, html, image, map

inline constexpr std::int64_t kDefaultMaxSize = std::int64_t{1} << 30;

// Which redirections a run follows: a 302 alone, or every status that
// names a new place for the document (301, 302, 303, 307, 308).
enum class RedirectPolicy : std::uint8_t { Only302, All };

struct Settings {
    const char* programid = kProgramId;
    Text<256> user;
    Text<256> localpath;
    std::int32_t localpathlength = 0;
    Text<80> index;
    Text<80> ismap;
    std::int32_t maptype = 1;  // 1 NCSA, 2 CERN
    Text<256> restricthost;
    Text<256> restrictedhost;
    Text<256> restrictpath;
    std::int32_t restrictdepth = 1;
    std::uint8_t removerestricted = 1;
    std::int32_t sleep = 5;
    std::int32_t remotemapping = 1;
    std::int32_t fileoverwrite = 1;
    std::int32_t Fatformat = 0;
    Text<65> proxyhost;
    std::int32_t proxyhostlength = 0;
    std::int32_t proxyport = 80;
    std::int32_t exclusion = 1;
    Text<256> spoof;
    std::string restrictionname;
    std::int32_t restrictionnamelength = 0;
    platform::FileHandle server_file;  // the "server-file" log
    platform::FileHandle mailto_file;  // the "mailto-file" log
    std::string server_file_name;      // the names the two logs were opened by
    std::string mailto_file_name;
    // Command_default, Command_html, Command_image, Command_map, in this order.
    std::array<Text<256>, kCommandSlots> Command;
    std::array<std::int32_t, kCommandSlots> commandenabled{};
    std::int32_t timezonehours = 0;
    std::int32_t keeprunning = 1;
    // The largest body a document may have, in bytes (0: no bound), and the
    // longest one exchange may take, in seconds (0: no bound).
    std::int64_t maxsize = kDefaultMaxSize;
    std::int32_t maxtime = 0;
    RedirectPolicy redirects = RedirectPolicy::Only302;
    // Whether requests say HTTP/1.1 and a server's connection is kept open
    // for the next request to it; false: HTTP/1.0, one connection a request.
    bool keepalive = false;
    // Whether the certificates of https servers are checked, and a PEM
    // bundle trusted beside the system's store (empty: none).
    std::uint8_t tlsverify = 1;
    std::string cacert;

    // Keeps localpathlength true to localpath.
    void setLocalpath(std::string_view path)
    {
        localpath = path;
        localpathlength = static_cast<std::int32_t>(localpath.size());
    }
};

extern Settings settings;

// Whether this run stores documents: a run without a local path only maps the
// sites it visits. Asked here alone, so that no part of the program can
// disagree with another about it.
inline bool storesDocuments() { return !settings.localpath.empty(); }

// Every default of the settings record (the operator identity excepted).
void applyDefaultSettings();
// The default operator identity: "login@official.host (a.b.c.d)", or empty
// when no name of this machine resolves.
std::string defaultUser();

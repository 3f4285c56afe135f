#pragma once
// The command line of quillmere-serve: the directory to serve, the port, the
// file that announces the port to a script, the areas that need a password,
// and whether requests are logged.

#include <optional>
#include <string>
#include <vector>

namespace serve {

// A path prefix answered only to one user name and password.
struct ProtectedArea {
    std::string prefix;       // "/private/": every path that begins with it
    std::string realm;        // sent in WWW-Authenticate, within quotes
    std::string credentials;  // "user:password"
};

struct Options {
    std::string root;
    int port = 0;          // 0: the system chooses a free one
    std::string portFile;  // empty: the port is announced nowhere
    std::vector<ProtectedArea> areas;
    bool verbose = false;
    bool help = false;
};

inline constexpr const char* kUsage =
    "Usage: quillmere-serve [--port N] [--port-file FILE] [--auth PREFIX REALM USER:PASSWORD] [--verbose] DIRECTORY\n"
    "Serves DIRECTORY on http://127.0.0.1:N/ (N = 0 or none: a free port) until SIGTERM or SIGINT.\n"
    "  --port-file FILE   write the port there once connections are accepted\n"
    "  --auth ...         answer paths below PREFIX only to USER:PASSWORD (Basic, realm REALM); may be repeated\n"
    "  --verbose          one line per request on standard error\n";

// The options of a command line, or nullopt with the reason in error.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

}  // namespace serve

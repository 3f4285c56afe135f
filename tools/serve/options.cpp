/*
 * Walks the arguments once from left to right, filling an Options and stopping at the first bad
 * one with the reason in error. An option that takes values moves the index past them, so a value
 * is not read as an option. The directory may stand anywhere among the options, so its absence is
 * known only after the loop. A request for help ends the walk at once and needs no directory.
 */
#include "options.h"

#include <string_view>

namespace serve {

namespace {

// A realm goes out between double quotes and credentials are compared as
// given: neither may carry a quote, a backslash or a control character,
// which would break the header line or be unmatchable.
bool printable(std::string_view text, bool quoteAllowed)
{
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters without this conversion.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || (!quoteAllowed && (c == '"' || c == '\\'))) return false;
    }
    return true;
}

std::optional<int> portNumber(std::string_view text)
{
    // Five digits make at most 99999, so the sum cannot overflow before the range test. "00080" is
    // 80, but "000080" is refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    return port;
}

}  // namespace

std::optional<Options> parseOptions(int argc, char** argv, std::string& error)
{
    Options options;
    bool haveRoot = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Arguments still to come after this one. With too few for its values, an option matches
        // no branch of its own and falls through to the "unknown or incomplete" one: a final
        // "--port" has left 0.
        const int left = argc - i - 1;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--port" && left >= 1) {
            const std::optional<int> port = portNumber(argv[++i]);
            if (!port) {
                error = "not a port number: " + std::string(argv[i]);
                return std::nullopt;
            }
            options.port = *port;
        } else if (arg == "--port-file" && left >= 1) {
            options.portFile = argv[++i];
            // An empty name means no port file in Options, so accepting one here would silently
            // drop the announcement.
            if (options.portFile.empty()) {
                error = "empty port file name";
                return std::nullopt;
            }
        } else if (arg == "--auth" && left >= 3) {
            ProtectedArea area{argv[i + 1], argv[i + 2], argv[i + 3]};
            // Leaves i on the last of the three values; the loop's own increment then moves to the
            // next argument.
            i += 3;
            if (!area.prefix.starts_with('/') || !printable(area.prefix, true)) {
                error = "an --auth prefix is a path beginning with /: " + area.prefix;
                return std::nullopt;
            }
            if (area.realm.empty() || !printable(area.realm, false)) {
                error = "an --auth realm is a non-empty text without quotes, backslashes or control characters";
                return std::nullopt;
            }
            if (area.credentials.find(':') == std::string::npos || !printable(area.credentials, true)) {
                error = "--auth credentials are USER:PASSWORD";
                return std::nullopt;
            }
            options.areas.push_back(std::move(area));
        } else if (arg.starts_with("-") && arg != "-") {
            error = "unknown or incomplete option: " + std::string(arg);
            return std::nullopt;
        } else if (haveRoot) {
            error = "only one directory can be served";
            return std::nullopt;
        } else {
            // A lone "-" also arrives here and is taken as a directory name.
            options.root = arg;
            haveRoot = true;
        }
    }
    if (!haveRoot) {
        error = "no directory to serve";
        return std::nullopt;
    }
    return options;
}

}  // namespace serve

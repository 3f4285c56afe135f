#include "startup/validate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/terminal.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/tls.h"
#include "console/status.h"
#include "startup/config.h"
#include "core/settings.h"
#include "startup/shutdown.h"
#include "store/local_names.h"
#include "store/map_files.h"
#include "url/paths.h"
#include "core/slashes.h"

namespace {

// Messages of the start-up phase go to standard error, before the console
// is torn down by shutdown.
void complain(const std::string& text)
{
    platform::writeError(text);
}

}  // namespace

int validateSettings()
{
    {
        std::string ismap = settings.ismap.str();
        convertSlashes(ismap, '/');
        settings.ismap = ismap;
    }
    settings.proxyhostlength = static_cast<std::int32_t>(settings.proxyhost.size());

    // The mirror's file names are formed as localpath + "/" + name; "." is
    // the current directory, and only an empty path stores nothing.
    const std::string localpath = localDirectoryForm(settings.localpath);
    settings.setLocalpath(localpath);

    if (settings.Fatformat == 0 && isFatVolume(settings.localpath.view())) settings.Fatformat = 1;

    // Every mirror file is named localpath + "/" + a name within the 255
    // characters of the field. The map files must fit whole (a cut one would
    // not be the file the screen names), and a long URL's name is cut to a
    // unique one that needs its room: a localpath that leaves less would put
    // files beside the mirror instead of in it, or two documents in one.
    const std::size_t maxLocalpath = LocalName::capacity - 1 - std::max(mapFileNameLength(), kCutNameRoom);
    if (localpath.size() > maxLocalpath) {
        complain("\n\rError: local path too long (at most " + std::to_string(maxLocalpath) +
                 " characters): " + localpath + "\n\r  Aborting.\n\r");
        shutdown(-1);
    }
    if (settings.sleep < 0) settings.sleep = 0;

    if (settings.user.empty() || settings.user.view().find('@') == std::string_view::npos) {
        complain("\n\rError: 'User' environment variable not set.\n\r");
        if (!settings.user.empty())
            complain("The user name should contain an '@'.\n\r\"" + settings.user.str() + "\" is not a valid username\n\r");
        complain("  'User' must be set in the configuration file.  Aborting.\n\r");
        shutdown(-1);
    }

    // A bundle that cannot be read would fail every https fetch of the run,
    // each with the same reason: the run does not start.
    if (!settings.cacert.empty()) {
        if (const std::string why = platform::tlsTrustFileError(settings.cacert); !why.empty()) {
            complain("\n\rError: cacert " + safeForTerminal(settings.cacert) + " cannot be used: " + why +
                     "\n\r  Aborting.\n\r");
            shutdown(-1);
        }
    }

    for (int i = 0; i < kCommandSlots; ++i) {
        const std::string_view command = settings.Command[i].view();
        settings.commandenabled[i] = !(command.empty() || equalsIgnoringCase(command, "none") ||
                                       equalsIgnoringCase(command, "\"none\"") || !storesDocuments());
    }
    return 0;
}

void warnOfUncheckedCertificates()
{
    if (settings.tlsverify != 0) return;
    const std::string line = "Warning: tlsverify false: certificates of https servers are not checked";
    if (platform::termControlSequences())
        logLine(kLogPlain, line);
    else
        complain(line + "\n\r");
}

int prepareLocalPath()
{
    // A mirror that cannot be written would save nothing and still report
    // success: the run ends here, with the system's reason.
    if (!storesDocuments()) return 0;
    const std::string localpath = settings.localpath.str();
    if (const int error = platform::makeWritableDirectory(localpath, 0755); error != 0) {
        complain("\n\rError: cannot write to local path " + localpath + ": " + std::strerror(error) +
                 "\n\r  Aborting.\n\r");
        shutdown(-1);
    }
    reopenLogsBelowLocalPath();
    return 0;
}

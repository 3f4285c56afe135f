#include "core/settings.h"

#include <cstring>
#include <vector>

#include "console/status.h"
#include "platform/files.h"
#include "platform/process.h"
#include "startup/config.h"

extern char** environ;

Settings settings;

std::string defaultUser()
{
    std::string login = platform::loginName();
    std::optional<platform::HostInfo> host;
    if (auto name = platform::hostName()) {
        host = platform::resolveHost(*name);
        if (!host) host = platform::resolveHost(*name + ".");
    }
    if (!host) host = platform::resolveHost(platform::nodeName());
    if (!host) return {};
    return login + "@" + host->officialName + " (" + host->dotted + ")";
}

void applyDefaultSettings()
{
    settings.remotemapping = 1;
    settings.fileoverwrite = 1;
    settings.Fatformat = 0;
    settings.exclusion = 1;
    settings.setLocalpath("/");
    settings.restricthost = "yes";
    settings.restrictedhost.clear();
    settings.restrictpath = "/";
    settings.restrictdepth = 1;
    settings.removerestricted = 1;
    settings.sleep = 5;
    settings.maptype = 1;
    settings.index = "index.html";
    settings.ismap = "/cgi-bin/imagemap";
    settings.proxyport = 80;
    settings.proxyhost.clear();
    settings.proxyhostlength = 0;
    settings.server_file.reset();
    settings.mailto_file.reset();
    settings.server_file_name.clear();
    settings.mailto_file_name.clear();
    settings.spoof = settings.programid;
    settings.restrictionname.clear();
    settings.restrictionnamelength = 0;
    for (int i = 0; i < kCommandSlots; ++i) {
        settings.commandenabled[i] = 0;
        settings.Command[i].clear();
    }
    settings.keeprunning = 1;
    settings.maxsize = kDefaultMaxSize;
    settings.maxtime = 0;
}

namespace {

// Values of every environment entry that starts with "NAME=". An environment
// normally holds one, but each is searched as often as it appears.
std::vector<std::string> environmentValues(const char* name)
{
    std::vector<std::string> values;
    const std::size_t len = std::strlen(name);
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, name, len) == 0 && (*e)[len] == '=') values.emplace_back(*e + len + 1);
    return values;
}

// File names are used whole: cutting a long one would read another file.
int readIfExists(const std::string& name, int interactive)
{
    if (!platform::fileExists(name)) return interactive;
    return readConfigFile(name, interactive);
}

}  // namespace

int readSettings(int argc, char** argv)
{
    int interactive = 1;
    settings.user = defaultUser();
    applyDefaultSettings();

    interactive = readIfExists("/etc/.quillmererc", interactive);
    interactive = readIfExists("/etc/local/.quillmererc", interactive);
    for (const char* var : {"ETC", "HOME"})
        for (const std::string& dir : environmentValues(var))
            for (const char* file : {"/.quillmererc", "/quillmere.cfg", "/quillmer.cfg"})
                interactive = readIfExists(dir + file, interactive);
    for (const char* file : {".quillmererc", "quillmere.cfg", "quillmer.cfg"})
        interactive = readIfExists(file, interactive);
    for (int i = 1; i < argc; ++i) interactive = readConfigFile(argv[i], interactive);

    logLine(-1, "");
    return interactive;
}

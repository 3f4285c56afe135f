#include "startup/settings_files.h"

#include <cstring>
#include <string>
#include <vector>

#include "console/status.h"
#include "core/settings.h"
#include "platform/files.h"
#include "startup/config.h"

extern char** environ;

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

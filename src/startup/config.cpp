#include "startup/config.h"

#include "console/status.h"
#include "platform/files.h"

int readConfigFile(const std::string& name, int interactive)
{
    logLine(kLogPlain, "  Configuring from: " + name);
    platform::FileHandle file = platform::openFile(name, "r");
    if (!file) {
        logLine(kLogPlain, "Unable to open environment file: " + name);
        return -1;
    }
    return interactive;
}

#include "core/settings.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/tls.h"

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
    if (!host || host->addresses.empty()) return {};
    return login + "@" + host->officialName + " (" + host->addresses.front().text() + ")";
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
    settings.redirects = RedirectPolicy::Only302;
    settings.keepalive = false;
    settings.tlsverify = 1;
    settings.cacert.clear();
    platform::setTlsOptions(true, {});
}

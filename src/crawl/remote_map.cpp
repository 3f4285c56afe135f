#include "crawl/remote_map.h"

#include <string>
#include <string_view>

#include "core/settings.h"
#include "http/fetch.h"
#include "http/response.h"
#include "store/local_names.h"
#include "url/services.h"
#include "url/url_parser.h"

int locateRemoteMap(UrlRecord& record, UrlRecord* referrer)
{
    std::string path = record.OldPath.str();
    if (path.ends_with('/')) path.pop_back();
    const std::string url = composeUrl(record).str();
    if (!url.ends_with(record.OldPath.view())) return 0;
    const std::string origin = url.substr(0, url.size() - record.OldPath.size());

    // Each try names the record afresh; credentials a try obtained for the
    // server are kept for the next one, which asks the same server.
    const auto name = [&](std::string_view tried) {
        const std::string* credentials = record.Credentials;
        parseNamedUrl(record, origin + std::string(tried), referrer);
        record.Credentials = credentials;
    };

    int status = -1;
    std::size_t at = 0;
    while (status != 200) {
        const std::size_t slash = status == kStatusDeclined ? std::string::npos : path.find('/', at + 1);
        if (slash == std::string::npos) {
            name(path);
            return 0;
        }
        at = slash;
        name(std::string_view(path).substr(at));
        status = fetchHead(record);
    }

    // Found: the record is the map file's, every field renewed (what the
    // probe's answer set included).
    parseNamedUrl(record, composeUrl(record), referrer);
    std::string prefixed = settings.ismap.str();
    if (!record.NewPath.view().starts_with('/')) prefixed += '/';
    prefixed += record.NewPath.view();
    record.NewPath = prefixed;
    return 1;
}

/*
 * Walks a directory tree and uses it in two ways: to load a scripted server with one canned reply
 * per file, and to check which references in its HTML pages lead nowhere on disk. Both take their
 * file list from filesBelow, so the names they handle are relative to the root and come in sorted
 * order. The link check reads each page through the same attribute scanner that references uses.
 * No call leaves state behind here, so the functions can be used in any order.
 */
#include "support/site.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <regex>

#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

std::string typeOf(const std::string& name)
{
    static const std::map<std::string, std::string> byExtension = {
        {".html", "text/html"}, {".htm", "text/html"}, {".gif", "image/gif"}, {".jpg", "image/jpeg"},
        {".txt", "text/plain"}, {".map", "application/x-imagemap"},
    };
    // The lookup is case sensitive: "a.gif" is image/gif, while "A.GIF" falls through to
    // application/octet-stream.
    const auto it = byExtension.find(fs::path(name).extension().string());
    return it == byExtension.end() ? "application/octet-stream" : it->second;
}

std::string httpDate(std::time_t t)
{
    char text[64];
    struct tm gmt {};
    ::gmtime_r(&t, &gmt);
    // Day and month names follow the process locale, so the header has its English form only while
    // the time locale is "C".
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
    return text;
}

bool isHtml(const fs::path& file)
{
    const std::string ext = file.extension().string();
    return ext == ".html" || ext == ".htm";
}

}  // namespace

void serveSite(ScriptedHttpServer& server, const std::string& root, const std::map<std::string, std::string>& types)
{
    for (const std::string& name : filesBelow(root)) {
        const std::string target = "/" + name;
        const auto given = types.find(target);
        // Overrides are keyed by the request target with its leading slash, as in "/cgi/run", not
        // by the relative file name.
        const std::string type = given != types.end() ? given->second : typeOf(name);
        struct stat st {};
        ::stat((root + target).c_str(), &st);
        const std::string reply = ScriptedHttpServer::reply(
            200, {"Content-Type: " + type, "Last-Modified: " + httpDate(st.st_mtime)}, fileContents(root + target));
        server.on(target, reply);
        // The 10 is the length of "index.html": "/docs/index.html" also answers as "/docs/", and
        // "/index.html" as "/".
        if (fs::path(name).filename() == "index.html") server.on(target.substr(0, target.size() - 10), reply);
    }
}

std::vector<std::string> filesBelow(const std::string& root)
{
    std::vector<std::string> files;
    // The directory iterator throws on a missing root, so a mirror that was never written is
    // reported as an empty list instead.
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::pair<std::string, std::string>> attributes(const std::string& html)
{
    // The quoted forms are tried before the bare one, so a quoted value may hold blanks, while a
    // bare value ends at a blank or ">".
    static const std::regex attribute(R"re(\b(href|src|action|background)\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))re",
                                      std::regex::icase);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1];
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = (*it)[2];
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
        out.emplace_back(name, value);
    }
    return out;
}

std::vector<std::string> references(const std::string& html)
{
    std::vector<std::string> out;
    for (const auto& [name, value] : attributes(html)) out.push_back(value);
    return out;
}

std::vector<std::string> brokenLocalLinks(const std::string& root, const std::vector<std::string>& mirroredHosts)
{
    std::vector<std::string> broken;
    for (const std::string& name : filesBelow(root)) {
        const fs::path page = fs::path(root) / name;
        if (!isHtml(page)) continue;
        for (const auto& [attribute, ref] : attributes(fileContents(page))) {
            // A form is meant to reach its server, so its action stays absolute.
            if (attribute == "action") continue;
            const std::string where = name + ": " + ref;
            std::string target = ref.substr(0, ref.find('#'));
            if (target.empty()) continue;  // a fragment of the page itself
            const std::size_t colon = target.find(':');
            const std::size_t slash = target.find('/');
            if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
                for (const std::string& host : mirroredHosts)
                    if (target.find("//" + host + "/") != std::string::npos ||
                        target.ends_with("//" + host))
                        broken.push_back(where);
                continue;
            }
            if (target.front() == '/') {
                broken.push_back(where);
                continue;
            }
            // Resolved from the page's own directory, so "../i.gif" in docs/a.html means i.gif
            // below root. A directory does not satisfy the reference.
            if (!fs::is_regular_file(page.parent_path() / target)) broken.push_back(where);
        }
    }
    return broken;
}

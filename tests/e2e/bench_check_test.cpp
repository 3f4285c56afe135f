// The peer benchmark's own code (bench/peers), run here on a 50-page site
// with Quillmere alone so that it cannot rot between benchmark runs: the
// generator, the script's nginx and its measured run of the built binary,
// its table, and its check of a mirror, which must accept a complete mirror
// and name exactly what a damaged one lacks. The peers themselves run only
// in `make bench-peers`.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/site.h"

namespace fs = std::filesystem;

namespace {

const std::string kPeers = std::string(QUILLMERE_SOURCE_DIR) + "/bench/peers";
constexpr int kPages = 50;
// The generator's image pool holds one image for every four pages.
constexpr int kImages = kPages / 4;
// Every command is stopped by timeout(1) well inside ctest's own limit.
constexpr const char* kBound = "timeout -k 5 90 ";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Runs a shell command with its output in a file; the exit status, or -1.
int run(const TempDir& dir, const std::string& command, std::string& output)
{
    const std::string log = dir.file("command.txt");
    const int status = std::system((kBound + command + " >" + quoted(log) + " 2>&1").c_str());
    output = fileContents(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> cells(const std::string& row)
{
    std::vector<std::string> out;
    std::istringstream in(row);
    std::string cell;
    std::getline(in, cell, '|');  // before the first bar
    while (std::getline(in, cell, '|')) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        out.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return out;
}

// The benchmark, as `make bench-peers` runs it, on the small site with
// Quillmere alone; the mirror is kept.
struct BenchRun {
    int status = -1;
    std::string output;
    std::string site;     // the generated site
    std::string hostDir;  // the mirror's directory for the host
    std::string host;     // "127.0.0.1:<port>"
    std::string runDir;   // its output, check and request log
    std::string table;
};

BenchRun benchQuillmere(const TempDir& dir)
{
    BenchRun r;
    const std::string work = dir.file("work");
    r.status = run(dir,
                   "python3 " + quoted(kPeers + "/run.py") + " --pages " + std::to_string(kPages) +
                       " --runs 1 --tools quillmere --no-install --keep --quillmere " + quoted(QUILLMERE_BINARY) +
                       " --work " + quoted(work) + " --markdown " + quoted(dir.file("table.md")),
                   r.output);
    r.site = work + "/site-" + std::to_string(kPages) + "-seed1";
    r.table = dir.read("table.md");
    r.runDir = work + "/runs/" + std::to_string(kPages) + "/quillmere/1";
    const fs::path mirror = r.runDir + "/mirror";
    if (fs::is_directory(mirror))
        for (const auto& entry : fs::directory_iterator(mirror))
            if (entry.is_directory() && entry.path().filename().string().starts_with("127.0.0.1_")) {
                r.hostDir = entry.path().string();
                r.host = "127.0.0.1:" + entry.path().filename().string().substr(10);
            }
    return r;
}

int check(const TempDir& dir, const BenchRun& r, std::string& report)
{
    return run(dir,
               "python3 " + quoted(kPeers + "/check.py") + " --site " + quoted(r.site) + " --mirror " +
                   quoted(r.hostDir) + " --host " + r.host,
               report);
}

// The references of every page of the site, counted by the tests' own
// reading of HTML (none of the generated ones is a form or a bare fragment).
std::size_t siteReferences(const std::string& site)
{
    std::size_t count = 0;
    for (const std::string& name : filesBelow(site))
        if (name.ends_with(".html")) count += references(fileContents(fs::path(site) / name)).size();
    return count;
}

TEST(BenchCheck, TheBenchmarkMirrorsTheFiftyPageSiteWithQuillmereAndFindsItComplete)
{
    TempDir dir;
    const BenchRun r = benchQuillmere(dir);
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_FALSE(r.hostDir.empty()) << r.output;

    // The generated site: 50 pages in nested directories, and the images.
    const std::vector<std::string> site = filesBelow(r.site);
    EXPECT_EQ(std::count_if(site.begin(), site.end(), [](const std::string& n) { return n.ends_with(".html"); }),
              kPages);
    EXPECT_EQ(site.size(), static_cast<std::size_t>(kPages + kImages));
    EXPECT_TRUE(std::any_of(site.begin(), site.end(),
                            [](const std::string& n) { return std::count(n.begin(), n.end(), '/') >= 2 &&
                                                              n.ends_with(".html"); }));
    const std::size_t links = siteReferences(r.site);
    EXPECT_GT(links, static_cast<std::size_t>(kPages * 17));

    // Quillmere's mirror holds every file of the site, and nothing else,
    // under the host's directory; and the tests' own offline rule agrees.
    EXPECT_EQ(filesBelow(r.hostDir), site);
    EXPECT_EQ(brokenLocalLinks(r.hostDir, {r.host}), std::vector<std::string>{});

    std::string report;
    EXPECT_EQ(check(dir, r, report), 0) << report;
    const std::string n = std::to_string(links);
    EXPECT_EQ(lines(report), (std::vector<std::string>{
                                 "pages 50 of 50",
                                 "images 12 of 12, 12 identical",
                                 "files saved 62, 0 not of the site",
                                 "links " + n + ", " + n + " resolving",
                                 "complete yes",
                             }))
        << report;

    // The script checked the same mirror, and its table row says so, with
    // the run's own measures.
    const std::vector<std::string> table = lines(r.table);
    const auto header = std::find_if(table.begin(), table.end(), [](const std::string& line) {
        return line.starts_with("| pages | tool | wall s (range) | CPU s (user+sys) |");
    });
    ASSERT_NE(header, table.end()) << r.table;
    ASSERT_GE(std::distance(header, table.end()), 3) << r.table;
    ASSERT_TRUE(table[0].starts_with("Tools on CPUs ")) << r.table;
    const std::vector<std::string> row = cells(*(header + 2));
    ASSERT_EQ(row.size(), 11u) << *(header + 2);
    EXPECT_EQ(row[0], "50");
    EXPECT_EQ(row[1], "Quillmere");
    EXPECT_GT(std::stod(row[2]), 0.0) << row[2];
    EXPECT_GT(std::stod(row[3]), 0.0) << row[3];
    EXPECT_GT(std::stod(row[6]), 0.5) << row[6];  // peak RSS in MB: the program's own, above nothing
    EXPECT_EQ(row[7], "62 / 62");
    EXPECT_EQ(row[9], "100.0 %");
    EXPECT_EQ(row[10], "1 of 1");

    // The requests counted are those of nginx's log of the run (kept with
    // --keep), which holds every file of the site: a block of lines that
    // nginx had not written out when the run's log was taken would be
    // missing here.
    std::size_t requests = 0;
    std::size_t heads = 0;
    std::vector<std::string> fetched;
    for (const std::string& line : lines(fileContents(fs::path(r.runDir) / "access.log"))) {
        std::istringstream in(line);
        std::string method, path, version, status;
        in >> method >> path >> version >> status;
        if (path == "/robots.txt") continue;
        ++requests;
        if (method == "\"HEAD") ++heads;
        if (method == "\"GET" && status == "200")
            fetched.push_back(path.substr(1) + (path.ends_with("/") ? "index.html" : ""));
    }
    std::sort(fetched.begin(), fetched.end());
    fetched.erase(std::unique(fetched.begin(), fetched.end()), fetched.end());
    EXPECT_EQ(fetched, site);
    EXPECT_EQ(row[8], std::to_string(requests) + " (" + std::to_string(heads) + ")");
}

// The file that a reference of the site's page at the root names, as the
// check reads it: the fragment dropped, a path from the root taken from
// there, a directory's "/" naming its index.html.
std::string siteTarget(const std::string& ref)
{
    std::string target = ref.substr(0, ref.find('#'));
    if (target.starts_with("/")) target.erase(0, 1);
    if (target.empty() || target.ends_with("/")) target += "index.html";
    return fs::path(target).lexically_normal().string();
}

TEST(BenchCheck, TheCheckNamesEveryMissingChangedBrokenAndMisdirectedFile)
{
    TempDir dir;
    const BenchRun r = benchQuillmere(dir);
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_FALSE(r.hostDir.empty()) << r.output;
    const fs::path host(r.hostDir);
    const std::size_t links = siteReferences(r.site);
    const std::vector<std::string> pages = [&] {
        std::vector<std::string> out;
        for (const std::string& name : filesBelow(r.hostDir))
            if (name.ends_with(".html")) out.push_back(name);
        return out;
    }();

    // The root page's first reference is written from the server's root,
    // and its second leads to another existing page than the site's did.
    std::string index = fileContents(host / "index.html");
    const std::vector<std::string> refs = references(index);
    const std::vector<std::string> siteRefs = references(fileContents(fs::path(r.site) / "index.html"));
    ASSERT_GE(refs.size(), 2u);
    ASSERT_EQ(refs.size(), siteRefs.size());
    const std::string absolute = "/" + fs::path(refs[0]).lexically_normal().string();
    index.replace(index.find("=\"" + refs[0] + "\""), refs[0].size() + 3, "=\"" + absolute + "\"");
    const std::string wanted = siteTarget(siteRefs[1]);
    const std::string other = *std::find_if(pages.begin(), pages.end(), [&](const std::string& p) {
        return p != wanted && p != "index.html";
    });
    index.replace(index.find("=\"" + refs[1] + "\""), refs[1].size() + 3, "=\"" + other + "\"");
    std::ofstream(host / "index.html", std::ios::binary) << index;

    // A page that other pages link to goes missing: each of their
    // references to it breaks, and its own references are no longer read.
    const auto targetOf = [&](const std::string& page, const std::string& ref) {
        return fs::weakly_canonical((host / page).parent_path() / ref.substr(0, ref.find('#')));
    };
    std::string gone;
    std::vector<std::string> broken = {"broken index.html: " + absolute};
    for (const std::string& candidate : pages) {
        if (candidate == "index.html" || candidate == other || candidate == wanted) continue;
        std::vector<std::string> into;
        for (const std::string& page : pages)
            if (page != candidate)
                for (const std::string& ref : references(fileContents(host / page)))
                    if (!ref.starts_with("/") && targetOf(page, ref) == fs::weakly_canonical(host / candidate))
                        into.push_back("broken " + page + ": " + ref);
        if (!into.empty()) {
            gone = candidate;
            broken.insert(broken.end(), into.begin(), into.end());
            break;
        }
    }
    ASSERT_FALSE(gone.empty());
    const std::size_t goneRefs = references(fileContents(host / gone)).size();
    fs::remove(host / gone);

    // An image has one byte changed.
    const std::string image = "img/g00/i00004.png";
    {
        std::fstream f(host / image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(20);
        f.put(static_cast<char>(fileContents(host / image)[20] ^ 0x55));
    }
    ASSERT_NE(fileContents(host / image), fileContents(fs::path(r.site) / image));

    std::string report;
    EXPECT_EQ(check(dir, r, report), 1) << report;
    std::vector<std::string> gotBroken;
    std::vector<std::string> rest;
    for (const std::string& line : lines(report)) (line.starts_with("broken ") ? gotBroken : rest).push_back(line);
    std::sort(broken.begin(), broken.end());
    std::sort(gotBroken.begin(), gotBroken.end());
    EXPECT_EQ(gotBroken, broken) << report;
    const std::size_t counted = links - goneRefs;
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "missing " + gone,
                        "differs " + image,
                        "wrong index.html: " + other + " (site: " + wanted + ")",
                        "pages 49 of 50",
                        "images 12 of 12, 11 identical",
                        "files saved 61, 0 not of the site",
                        "links " + std::to_string(counted) + ", " + std::to_string(counted - broken.size()) +
                            " resolving",
                        "complete no",
                    }))
        << report;
}

}  // namespace

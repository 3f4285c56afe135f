// Saving and scanning a 20 MB HTML page against a plain buffered copy of the
// same bytes. The page is a table: rows of markup and text, and in each row
// an anchor to another host (refused by the host limit) and an image under a
// denied path (refused by a Deny rule), so every link is dispatched and its
// tag rewritten while nothing goes to the network. HTML is saved and scanned
// in one pass; that pass should take at most 3x the plain copy.
//
// links_per_kb sets how many links 1,000 bytes of page hold (0: markup and
// text only). maps 1 opens both map files, which then get two lines for each
// refused link; with maps 0 the figure is the scan and save alone.
//
// BM_SaveAndScanStylesheet saves a 20 MB stylesheet the same way: rules,
// and url() backgrounds under the denied path (refs_per_kb of them per
// 1,000 bytes), each dispatched and rewritten. Per byte it should cost at
// most what a page of as many links costs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "crawl/robots_fetch.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "report/reports.h"
#include "restrict/hosts.h"
#include "store/document.h"
#include "store/local_names.h"
#include "store/map_files.h"
#include "tables/keyed_table.h"

namespace {

constexpr std::size_t kPageBytes = 20u << 20;
constexpr std::size_t kReceivePiece = 64 * 1024;
constexpr std::size_t kPlainBlock = 64 * 1024;

// The plain copy the save is measured against: fread and fwrite in blocks.
std::uint64_t plainCopy(std::FILE* from, std::FILE* to)
{
    static std::vector<char> block(kPlainBlock);
    std::uint64_t total = 0;
    for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), from)) > 0;) {
        total += got;
        std::fwrite(block.data(), 1, got, to);
    }
    return total;
}

// Text and markup without links, to pad a row to the density asked for.
std::string filler(std::size_t bytes)
{
    std::string out;
    while (out.size() < bytes) out += "<td class=\"note\">Nothing to follow here, just words.</td>\n";
    out.resize(bytes);
    return out;
}

// One table row holds two links: an anchor to another host and an image
// under a denied path.
std::string page(std::size_t linksPerThousand)
{
    std::string body = "<html><head><title>Archive</title></head><body>\n<table>\n";
    const std::string rowStart = "<tr><td class=\"n\">";
    if (linksPerThousand == 0) {
        body += filler(kPageBytes - body.size());
        return body;
    }
    const std::size_t rowBytes = 2000 / linksPerThousand;
    for (std::size_t i = 0; body.size() < kPageBytes; ++i) {
        const std::string n = std::to_string(i % 400);
        std::string row = rowStart + std::to_string(i) + "</td><td><a href=\"http://archive.other.example/y" + n +
                          "/item" + n + ".html#details\" title=\"item\">Item " + std::to_string(i) +
                          "</a></td><td><img src=\"/thumbs/t" + n + ".gif\" alt=\"\" width=32 height=32></td>\n";
        row += "</tr>\n";
        if (row.size() < rowBytes) row += filler(rowBytes - row.size());
        body += row;
    }
    body += "</table></body></html>\n";
    return body;
}

// Rules without references, to pad a stylesheet to the density asked for.
std::string plainRules(std::size_t bytes)
{
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i)
        out += ".button-outline-" + std::to_string(i % 100) + " { border: 1px solid #ccc; color: #333; }\n";
    out.resize(bytes);
    return out;
}

// A stylesheet of rules, refsPerThousand of them per 1,000 bytes with a
// background under the denied path.
std::string stylesheet(std::size_t refsPerThousand)
{
    std::string body = "@charset \"utf-8\";\n/* The archive's look */\n";
    if (refsPerThousand == 0) return body + plainRules(kPageBytes - body.size());
    const std::size_t ruleBytes = 1000 / refsPerThousand;
    for (std::size_t i = 0; body.size() < kPageBytes; ++i) {
        const std::string n = std::to_string(i % 400);
        std::string rule = ".thumb-" + std::to_string(i) + " { background: #fff url(/thumbs/t" + n +
                           ".gif) no-repeat; }\n";
        if (rule.size() < ruleBytes) rule += plainRules(ruleBytes - rule.size() - 1) + "\n";
        body += rule;
    }
    return body;
}

enum class BodyKind { Page, Stylesheet };

std::uint32_t loopback(unsigned last)
{
    const unsigned char bytes[4] = {127, 0, 0, static_cast<unsigned char>(last)};
    std::uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

class SaveSetup {
public:
    SaveSetup(std::size_t linksPerThousand, bool maps, BodyKind kind = BodyKind::Page) : kind_(kind)
    {
        // In memory where there is a file system for it, so that the figures
        // are the program's and not the disk's write-back.
        // QUILLMERE_BENCH_DIR names another parent, to see a disk's file system.
        const char* parent = std::getenv("QUILLMERE_BENCH_DIR");
        std::string pattern = parent ? std::string(parent) + "/quillmere-bench-XXXXXX"
                              : std::filesystem::is_directory("/dev/shm") ? "/dev/shm/quillmere-bench-XXXXXX"
                                                                          : "/tmp/quillmere-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern.data());
        previous_ = platform::installTerminal(quietTerminal());
        clearLinkQueues();
        tableClearAll();
        resetLocalNames();
        applyDefaultSettings();
        installRobotsFetch();
        installHostClassifier(currentDocument);
        settings.setLocalpath(dir_);
        settings.remotemapping = maps ? 1 : 0;
        settings.restrictdepth = 0;
        settings.restrictpath = "";
        settings.restrictedhost = "www.site.example";
        settings.exclusion = 0;
        platform::setResolver([](const std::string& name) -> std::optional<platform::HostInfo> {
            const unsigned last = name == "www.site.example" ? 1 : 2;
            return platform::HostInfo{name, {platform::Address::v4(loopback(last))}};
        });
        initLocalNames();
        if (maps) openReportFiles(mapFiles());
        dispatchLink("http://www.site.example/archive/index.html", kLinkHypertext);
        tableAdd(RestrictionList, "http://www.site.example/thumbs/", "http://www.site.example/thumbs/", Deny);
        std::filesystem::create_directories(dir_ + "/www.site.example/archive");

        const std::string body = kind == BodyKind::Page ? page(linksPerThousand) : stylesheet(linksPerThousand);
        bytes_ = body.size();
        for (const char* link : {" href=", " src=", " url("})
            for (std::size_t at = 0; (at = body.find(link, at)) != std::string::npos; ++at) ++links_;
        // The body as the HTTP client leaves it, received in socket-sized
        // pieces (at this size it is in the client's temporary file).
        platform::BodySpool spool;
        for (std::size_t at = 0; at < body.size(); at += kReceivePiece)
            spool.append(std::string_view(body).substr(at, kReceivePiece));
        body_ = spool.reader();
    }
    ~SaveSetup()
    {
        resetReportFiles();
        clearLinkQueues();
        tableClearAll();
        resetLocalNames();
        platform::installTerminal(previous_);
        std::filesystem::remove_all(dir_);
    }

    // The document, its body rewound, as the crawl loop hands it over.
    UrlRecord& document()
    {
        UrlRecord& record = *HypertextQueue.front();
        std::rewind(body_.get());
        record.BodyFile.reset(body_.release());
        record.Status = 200;
        record.Content = kind_ == BodyKind::Page ? "text/html" : "text/css";
        // The whole answer has come, and the body file holds the body alone.
        record.Length = static_cast<std::int32_t>(bytes_);
        record.ContentLength = static_cast<std::int64_t>(bytes_);
        record.Answer.ended = true;
        return record;
    }
    // Takes the body back after a save.
    void reclaim(UrlRecord& record) { body_.reset(record.BodyFile.release()); }
    std::FILE* body() { return body_.get(); }
    std::string copyName() const { return dir_ + "/plain-copy.html"; }
    std::size_t bytes() const { return bytes_; }
    std::size_t links() const { return links_; }

private:
    static platform::TerminalDevice quietTerminal()
    {
        platform::TerminalDevice dev;
        dev.write = [](std::string_view) {};
        dev.flush = [] {};
        dev.pending = [] { return 0; };
        dev.readChar = [] { return -1; };
        dev.setMode = [](bool, bool) {};
        dev.discardInput = [] {};
        dev.keysPossible = [] { return false; };
        return dev;
    }

    BodyKind kind_;
    std::string dir_;
    platform::TerminalDevice previous_;
    platform::FileHandle body_;
    std::size_t bytes_ = 0;
    std::size_t links_ = 0;
};

// Each iteration copies the page plainly (fread and fwrite in 64 KB blocks
// into a file of the same directory) and then saves it; the time reported is
// the save's, plain_copy_ms the copy's, ratio the one divided by the other.
void saveAndScan(benchmark::State& state, BodyKind kind)
{
    using Clock = std::chrono::steady_clock;
    SaveSetup setup(static_cast<std::size_t>(state.range(0)), state.range(1) != 0, kind);
    Clock::duration plain{};
    Clock::duration save{};
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            std::rewind(setup.body());
            platform::FileHandle out = platform::openFile(setup.copyName(), "wb");
            benchmark::DoNotOptimize(plainCopy(setup.body(), out.get()));
        }
        const auto copied = Clock::now();
        UrlRecord& record = setup.document();
        benchmark::DoNotOptimize(saveDocument(record, linkDispatch()));
        setup.reclaim(record);
        const auto saved = Clock::now();
        plain += copied - start;
        save += saved - copied;
        state.SetIterationTime(std::chrono::duration<double>(saved - copied).count());
    }
    const double plainMs = std::chrono::duration<double, std::milli>(plain).count();
    const double saveMs = std::chrono::duration<double, std::milli>(save).count();
    state.counters["plain_copy_ms"] = plainMs / static_cast<double>(state.iterations());
    state.counters["ratio"] = saveMs / plainMs;
    state.counters["links"] = static_cast<double>(setup.links());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup.bytes()));
}

void BM_SaveAndScanHtml(benchmark::State& state) { saveAndScan(state, BodyKind::Page); }
void BM_SaveAndScanStylesheet(benchmark::State& state) { saveAndScan(state, BodyKind::Stylesheet); }

BENCHMARK(BM_SaveAndScanStylesheet)
    ->ArgNames({"refs_per_kb", "maps"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK(BM_SaveAndScanHtml)
    ->ArgNames({"links_per_kb", "maps"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({10, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

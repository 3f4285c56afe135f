// parseUrl with 1,000, 10,000 and 100,000 known hosts and local names. Every
// link found is parsed, so the cost per call must stay flat as the host and
// local-name tables grow with the crawl.
//
// Counters: bytes_per_record is what one parsed record holds, heap included
// (a crawl keeps many thousands of them queued).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/link_queue.h"
#include "crawl/robots_fetch.h"
#include "platform/net.h"
#include "platform/process.h"
#include "restrict/hosts.h"
#include "tables/keyed_table.h"
#include "url/url_parser.h"
#include "store/local_names.h"

namespace {

std::string hostName(std::size_t i) { return "www.host" + std::to_string(i) + ".example.org"; }
std::string siteUrl(std::size_t i)
{
    return "http://" + hostName(i) + "/section" + std::to_string(i) + "/page" + std::to_string(i) + ".html";
}

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Every name resolves at once, each to an address of its own.
std::optional<platform::HostInfo> instantResolver(const std::string& name)
{
    const auto address = static_cast<std::uint32_t>(std::hash<std::string>{}(name));
    return platform::HostInfo{name, {platform::Address::v4(address)}};
}

// Parses n URLs on n hosts, so that the host table holds 2n entries and the
// local-name table about 3n, unless that was done for this n already.
void fill(std::size_t n)
{
    static std::size_t filled = 0;
    if (filled == n) return;
    tableClearAll();
    applyDefaultSettings();
    installRobotsFetch();
    installHostClassifier(currentDocument);
    settings.setLocalpath("/mirror");
    platform::setResolver(instantResolver);
    // The addresses above are made up, so nothing may connect to them: a
    // host limit that leaves every site out keeps the classification from
    // asking for robots.txt, and a connector that refuses makes sure no
    // connection leaves the machine whatever asks for one.
    settings.restrictedhost = ".invalid";
    platform::setConnector([](const platform::Address&, std::uint16_t, bool*) { return -1; });
    for (std::size_t i = 0; i < n; ++i) newNamedUrlRecord(siteUrl(i), nullptr);
    filled = n;
}

// 4096 indexes drawn from the first `range` of n, in random order.
std::vector<std::size_t> randomIndexes(std::size_t n, std::size_t range)
{
    std::mt19937_64 random(n);
    std::uniform_int_distribution<std::size_t> pick(0, range - 1);
    std::vector<std::size_t> indexes(4096);
    for (auto& i : indexes) i = pick(random) * (n / range);
    return indexes;
}

void parseAbsolute(benchmark::State& state, std::size_t n, std::size_t range)
{
    fill(n);
    std::vector<std::string> texts;
    for (std::size_t i : randomIndexes(n, range)) texts.push_back(siteUrl(i));
    UrlRecord record;
    std::size_t k = 0;
    for (auto _ : state) {
        parseNamedUrl(record, texts[k++ & 4095], nullptr);
        benchmark::DoNotOptimize(record.NewFile.c_str());
    }
    state.counters["host_entries"] = static_cast<double>(tableSize(HostTable));
    state.counters["local_names"] = static_cast<double>(tableSize(LocalNameTable));
}

// Absolute links to known hosts and paths, drawn from the whole table: every
// lookup lands in memory no other call touched lately (the worst case).
void BM_ParseKnownAbsolute(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    parseAbsolute(state, n, n);
}

// The same links drawn from 1,000 hosts spread over the table, as a crawl
// meets the links of the sites it is working on: what grows is the table only.
void BM_ParseWorkingSet(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    parseAbsolute(state, n, 1000);
}

// A relative link found in a document of a known host.
void BM_ParseRelative(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    fill(n);
    std::vector<UrlRecordPtr> referrers;
    for (std::size_t i : randomIndexes(n, n)) {
        referrers.push_back(newNamedUrlRecord(siteUrl(i), nullptr));
        if (referrers.size() == 256) break;
    }
    const std::string texts[] = {"../section1/page1.html", "page2.html", "/section3/", "img/pic.gif"};
    UrlRecord record;
    std::size_t k = 0;
    for (auto _ : state) {
        parseNamedUrl(record, texts[k & 3], referrers[k & 255].get());
        ++k;
        benchmark::DoNotOptimize(record.NewFile.c_str());
    }
}

// Memory of queued records: many parsed records held at once.
void BM_RecordMemory(benchmark::State& state)
{
    fill(1000);
    std::size_t perRecord = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        std::vector<UrlRecordPtr> held;
        held.reserve(10000);
        const std::size_t reserved = heapInUse();
        for (std::size_t i = 0; i < 10000; ++i) held.push_back(newNamedUrlRecord(siteUrl(i % 1000), nullptr));
        perRecord = (heapInUse() - reserved) / 10000;
        benchmark::DoNotOptimize(before);
    }
    state.counters["bytes_per_record"] = static_cast<double>(perRecord);
    state.counters["sizeof_record"] = static_cast<double>(sizeof(UrlRecord));
}

BENCHMARK(BM_ParseKnownAbsolute)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ParseWorkingSet)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ParseRelative)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_RecordMemory)->Iterations(3);

}  // namespace

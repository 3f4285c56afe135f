// tableLookup on each keyed table at 1,000, 10,000 and 100,000 entries. The
// host, local-name, visited and realm tables are consulted for every link of
// every page, so their cost per call must stay flat as they grow; so must a
// rule verdict, asked for every link too (BM_RuleVerdict, at 10 to 10,000
// rules).
//
// Each lookup benchmark runs twice: "spread" probes are drawn from the whole
// table, so at 100,000 entries most calls wait on main memory; "hot" probes
// are drawn from 1,024 entries only, which keeps them in the cache and shows
// the cost of the lookup itself.
//
// Counter: bytes_per_entry is the heap the filled table (with the indexes
// its finds use) holds per entry.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cctype>
#include <cstddef>
#include <map>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "tables/keyed_table.h"

namespace {

struct Shape {
    std::string (*key)(std::size_t i);
    std::string (*alias)(std::size_t i);
};

std::string hostKey(std::size_t i) { return "www.host" + std::to_string(i) + ".example.org"; }
std::string hostAlias(std::size_t i) { return "server" + std::to_string(i) + ".example.org"; }
std::string localKey(std::size_t i) { return "a-rather-long-component-name-" + std::to_string(i) + ".html"; }
std::string localAlias(std::size_t i) { return "LONG" + std::to_string(i) + ".HTM"; }
std::string visitedKey(std::size_t i)
{
    return "http://www.site" + std::to_string(i % 97) + ".example.org/section" + std::to_string(i % 1013) + "/page" +
           std::to_string(i) + ".html";
}
std::string ruleKey(std::size_t i) { return "http://www.site.example.org/dir" + std::to_string(i) + "/"; }
std::string realmKey(std::size_t i) { return "\"Protected area " + std::to_string(i) + "\""; }
std::string realmAlias(std::size_t i) { return "dXNlcjpwYXNzd29yZA" + std::to_string(i) + "=="; }
std::string sameAsKey(std::size_t) { return {}; }

Shape shapeOf(int table)
{
    switch (table) {
    case HostTable: return {hostKey, hostAlias};
    case LocalNameTable: return {localKey, localAlias};
    case VisitedTable: return {visitedKey, sameAsKey};
    case RestrictionList: return {ruleKey, sameAsKey};
    default: return {realmKey, realmAlias};
    }
}

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Fills the table with n entries unless it already holds them; returns the
// heap bytes they take per entry (0 when the table was already filled).
double fill(int table, std::size_t n, bool byAlias)
{
    static bool filledByAlias = false;
    if (tableSize(table) == n && filledByAlias == byAlias) return 0;
    filledByAlias = byAlias;
    tableClearAll();
    const Shape shape = shapeOf(table);
    const std::size_t before = heapInUse();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string key = shape.key(i);
        const std::string alias = shape.alias(i);
        tableAdd(table, key, alias.empty() ? key : alias, table == RestrictionList ? 1 + static_cast<int>(i % 2) : 1);
    }
    if (byAlias) tableFind(table, "", true);
    return static_cast<double>(heapInUse() - before) / static_cast<double>(n);
}

enum class Probes { Spread, Hot };

// The texts to look up, in a random order (a crawl meets its links in no
// useful order); one in eight is not in the table.
std::vector<std::string> probes(int table, std::size_t n, bool byAlias, Probes kind)
{
    const Shape shape = shapeOf(table);
    std::mt19937_64 random(n);
    std::vector<std::string> texts;
    constexpr std::size_t kProbes = 4096;
    constexpr std::size_t kHotSet = 1024;
    texts.reserve(kProbes);
    for (std::size_t k = 0; k < kProbes; ++k) {
        const std::size_t i = kind == Probes::Spread ? random() % n : (random() % kHotSet) * (n / kHotSet);
        if (k % 8 == 7) {
            texts.push_back(shape.key(n + i));
        } else if (table == RestrictionList) {
            texts.push_back(ruleKey(i) + "page" + std::to_string(k) + ".html");
        } else {
            texts.push_back(byAlias ? shape.alias(i) : shape.key(i));
        }
    }
    return texts;
}

void lookup(benchmark::State& state, int table, bool byAlias)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto kind = static_cast<Probes>(state.range(1));
    static std::map<std::pair<int, std::size_t>, double> perEntryOf;
    const std::pair<int, std::size_t> filled{table * 2 + (byAlias ? 1 : 0), n};
    if (const double measured = fill(table, n, byAlias); measured > 0) perEntryOf[filled] = measured;
    const double perEntry = perEntryOf[filled];
    const std::vector<std::string> texts = probes(table, n, byAlias, kind);
    std::string out;
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tableLookup(table, texts[k], byAlias, &out));
        if (++k == texts.size()) k = 0;
    }
    if (perEntry > 0) state.counters["bytes_per_entry"] = perEntry;
}

void BM_HostLookup(benchmark::State& state) { lookup(state, HostTable, false); }
void BM_LocalNameLookup(benchmark::State& state) { lookup(state, LocalNameTable, false); }
void BM_LocalNameLookupByAlias(benchmark::State& state) { lookup(state, LocalNameTable, true); }
void BM_VisitedLookup(benchmark::State& state) { lookup(state, VisitedTable, false); }
void BM_RealmLookup(benchmark::State& state) { lookup(state, RealmTable, false); }
void BM_RuleWalk(benchmark::State& state) { lookup(state, RestrictionList, false); }

// Rules as a crawl gathers them: ten robots.txt lines for each host met
// (http and https alike, a few of them "*" patterns), or, with spread 0,
// every rule on one host, plus a handful of configured lines (a pattern for
// every host, an allow line). The links asked about mix case, and one in four
// is on a host with no rule at all.
std::string verdictRule(std::size_t i, bool spread)
{
    const std::size_t host = spread ? i / 10 : 0;
    const std::string server = (i % 2 ? "https://www.site" : "http://www.site") + std::to_string(host) + ".example.org";
    if (i % 7 == 3) return server + "/cgi" + std::to_string(i) + "/*.php";
    return server + "/private" + std::to_string(i) + "/";
}

void BM_RuleVerdict(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool spread = state.range(1) != 0;
    tableClearAll();
    for (const char* line : {"*.gif", "*/cgi-bin/*", "http://www.site0.example.org/private2/open/"})
        tableAdd(RestrictionList, line, line, Allow);
    for (std::size_t i = 0; tableSize(RestrictionList) < n; ++i) {
        const std::string rule = verdictRule(i, spread);
        tableAdd(RestrictionList, rule, rule, Deny);
    }
    std::mt19937_64 random(n);
    std::vector<std::string> links;
    constexpr std::size_t kLinks = 4096;
    links.reserve(kLinks);
    for (std::size_t k = 0; k < kLinks; ++k) {
        std::string link = verdictRule(random() % n, spread);
        if (k % 4 == 3) link.replace(link.find(".example"), 0, "-other");
        if (k % 3 == 1) link[4 + k % 20] = static_cast<char>(std::toupper(static_cast<unsigned char>(link[4 + k % 20])));
        links.push_back(link.substr(0, link.rfind('/') + 1) + "page" + std::to_string(k) + ".php");
    }
    std::string out;
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tableLookup(RestrictionList, links[k], false, &out));
        if (++k == links.size()) k = 0;
    }
    tableClearAll();
}

// Args: table size, then 0 for spread probes and 1 for hot ones.
void sizesAndProbes(benchmark::internal::Benchmark* b) { b->ArgsProduct({{1000, 10000, 100000}, {0, 1}}); }

}  // namespace

BENCHMARK(BM_HostLookup)->Apply(sizesAndProbes);
BENCHMARK(BM_LocalNameLookup)->Apply(sizesAndProbes);
BENCHMARK(BM_LocalNameLookupByAlias)->Apply(sizesAndProbes);
BENCHMARK(BM_VisitedLookup)->Apply(sizesAndProbes);
BENCHMARK(BM_RealmLookup)->Apply(sizesAndProbes);
BENCHMARK(BM_RuleWalk)->ArgsProduct({{1000, 10000, 100000}, {0}});
// Args: the number of rules, then 1 for rules spread over hosts, 0 for one host.
BENCHMARK(BM_RuleVerdict)->ArgsProduct({{10, 100, 1000, 10000}, {1, 0}});

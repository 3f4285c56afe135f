// mapComponent with 1,000, 10,000 and 100,000 local names recorded. It runs
// for every component of every link found, so its cost per call must stay
// flat as the LocalNameTable grows:
//   Known     a component met before (the common case on a site's own links);
//   New       a component met for the first time;
//   Collision a new component whose first choice is taken, on a stem that
//             already has every recorded name as a claimant (normal mode, and
//             8.3 mode where long names share eight-character stems).
// Growing cases time a fixed batch of calls on a freshly filled table, so
// the table stays within 10% of its nominal size while it is measured.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "core/settings.h"
#include "store/local_names.h"
#include "tables/keyed_table.h"

namespace {

constexpr std::size_t kBatch = 100;

std::string plainName(std::size_t i) { return "component-" + std::to_string(i) + ".html"; }

// Names that differ only in characters that all become "_": every one of
// them wants the local name "page_____.html".
std::string collidingName(std::size_t i)
{
    constexpr std::string_view variants = "_ !\"%&'*:;=?@|~";  // 15 spellings of "_"
    std::string name = "page";
    for (int k = 0; k < 5; ++k) {
        name.push_back(variants[i % variants.size()]);
        i /= variants.size();
    }
    return name + ".html";
}

std::string longName(std::size_t i) { return "longfilename" + std::to_string(i) + ".html"; }

void startWith(std::size_t n, std::string (*name)(std::size_t), bool fat)
{
    tableClearAll();
    resetLocalNames();
    settings.Fatformat = fat ? 1 : 0;
    for (std::size_t i = 0; i < n; ++i) mapComponent(name(i));
}

void BM_MapComponentKnown(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    startWith(n, plainName, false);
    std::mt19937_64 random(n);
    std::vector<std::string> texts;
    for (int k = 0; k < 4096; ++k) texts.push_back(plainName(random() % n));
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mapComponent(texts[k]));
        if (++k == texts.size()) k = 0;
    }
}

void growing(benchmark::State& state, std::string (*name)(std::size_t), bool fat)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    startWith(n, name, fat);
    std::vector<std::string> texts;
    for (std::size_t i = n; i < n + kBatch; ++i) texts.push_back(name(i));
    std::size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(mapComponent(texts[k++]));
}

void BM_MapComponentNew(benchmark::State& state) { growing(state, plainName, false); }
void BM_MapComponentCollision(benchmark::State& state) { growing(state, collidingName, false); }
void BM_MapComponentCollision83(benchmark::State& state) { growing(state, longName, true); }

}  // namespace

BENCHMARK(BM_MapComponentKnown)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_MapComponentNew)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(kBatch)->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MapComponentCollision)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(kBatch)->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MapComponentCollision83)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(kBatch)->Repetitions(20)
    ->ReportAggregatesOnly(true);

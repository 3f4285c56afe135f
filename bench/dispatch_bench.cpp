// dispatchLink into a HypertextQueue that holds 1,000, 10,000 or 100,000
// records. Every reference of every page goes through dispatch, and each one
// searches its queue for an equal URL, so the cost per call must not grow
// with the queue. Half the links repeat a queued URL (with or without a
// trailing "/"), half are new; each new one is balanced by releasing the
// head, so the queue keeps its size while the run goes on.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "crawl/robots_fetch.h"
#include "platform/net.h"
#include "platform/process.h"
#include "restrict/hosts.h"
#include "tables/keyed_table.h"

namespace {

constexpr std::size_t kLinks = 100000;

std::string pageUrl(std::size_t i)
{
    return "http://www.site.example.org/dir" + std::to_string(i % 1000) + "/page" + std::to_string(i) + ".html";
}

void prepare(std::size_t queued)
{
    clearLinkQueues();
    tableClearAll();
    applyDefaultSettings();
    installRobotsFetch();
    installHostClassifier(currentDocument);
    settings.setLocalpath("");
    settings.remotemapping = 0;
    settings.restrictdepth = 0;
    settings.restrictpath = "";
    settings.restrictedhost = "";
    platform::setResolver([](const std::string& name) -> std::optional<platform::HostInfo> {
        const unsigned char bytes[4] = {127, 0, 0, 1};
        std::uint32_t address = 0;
        std::memcpy(&address, bytes, sizeof address);
        return platform::HostInfo{name, {platform::Address::v4(address)}};
    });
    // The site's robots.txt is asked for once, and would go to whatever
    // listens on this machine's port 80: no connection is opened at all.
    platform::setConnector([](const platform::Address&, std::uint16_t, bool*) { return -1; });
    for (std::size_t i = 0; i < queued; ++i) dispatchLink(pageUrl(i), kLinkHypertext);
}

// The links to dispatch: repeats of URLs still queued when they come (the
// queue slides forward by one record per new link), and new URLs.
std::vector<std::string> links(std::size_t queued)
{
    std::mt19937_64 random(queued);
    std::vector<std::string> out;
    out.reserve(kLinks);
    std::size_t oldest = 0;      // index of the URL at the head
    std::size_t next = queued;   // index of the next new URL
    for (std::size_t i = 0; i < kLinks; ++i) {
        if (random() % 2 == 0) {
            std::string url = pageUrl(oldest + random() % queued);
            if (random() % 4 == 0) url += '/';
            out.push_back(std::move(url));
        } else {
            out.push_back(pageUrl(next++));
            ++oldest;
        }
    }
    return out;
}

void BM_DispatchLink(benchmark::State& state)
{
    const auto queued = static_cast<std::size_t>(state.range(0));
    prepare(queued);
    const std::vector<std::string> texts = links(queued);
    std::size_t i = 0;
    std::size_t duplicates = 0;
    for (auto _ : state) {
        const DispatchResult result = dispatchLink(texts[i++ % texts.size()], kLinkHypertext);
        if (result == DispatchQueued) releaseHead(kLinkHypertext);
        else if (result == DispatchAlreadyQueued) ++duplicates;
        benchmark::DoNotOptimize(result);
    }
    state.counters["queued"] = static_cast<double>(HypertextQueue.size());
    state.counters["duplicates"] = static_cast<double>(duplicates);
    clearLinkQueues();
    tableClearAll();
}

BENCHMARK(BM_DispatchLink)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(kLinks)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// Finding a stylesheet's references against scanning a page's tags, per
// byte, on 4 MB of each held in memory. The page scan is what saving a page
// does to its text: the stretch of unchanged text and tags, then each tag
// that may carry a link rewritten (its link answered by a sink that takes
// it); the stylesheet scan is the finder fed in 64 KB pieces, as a body is
// read. Neither writes a file, so the figures are the scans' own. A
// stylesheet should cost at most what a page of the same size costs.
//
// refs_per_kb is the number of links, or of url() references, per 1,000
// bytes of text (0: none at all).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/css_references.h"
#include "parse/link_sink.h"
#include "parse/tag_scanner.h"
#include "url/url_record.h"

namespace {

constexpr std::size_t kTextBytes = 4u << 20;
constexpr std::size_t kPiece = 64 * 1024;

// Grows text by rows until it holds size bytes: a row with a link (or a
// reference) every so often, so that there are linksPerThousand per 1,000
// bytes, and rows without between.
std::string grown(std::size_t linksPerThousand, std::string_view withLink, std::string_view without)
{
    std::string text;
    std::size_t links = 0;
    while (text.size() < kTextBytes) {
        const bool link = linksPerThousand != 0 && links * 1000 < (text.size() + withLink.size()) * linksPerThousand;
        text += link ? withLink : without;
        links += link ? 1 : 0;
    }
    return text;
}

std::string page(std::size_t linksPerThousand)
{
    return grown(linksPerThousand,
                 "<tr><td class=\"n\">7</td><td><a href=\"/archive/y7/item7.html#details\" title=\"item\">Item</a>"
                 "</td></tr>\n",
                 "<tr><td class=\"note\">Nothing to follow here, just words and <b>some</b> markup.</td></tr>\n");
}

std::string stylesheet(std::size_t refsPerThousand)
{
    return grown(refsPerThousand,
                 ".nav-button:hover{color:#333;background:url(\"../img/button-hover.png\") no-repeat 0 0}\n",
                 "/* buttons */ .button-outline{font:bold 1em \"Ubuntu\",sans-serif;outline:auto;"
                 "padding:0 1.5em;border-radius:4px;cursor:pointer}\n");
}

class TakingSink final : public LinkSink {
public:
    LinkOutcome link(std::string_view, int, UrlRecord&, UrlText& replacement) override
    {
        replacement = "../archive/local.html";
        return LinkOutcome::Taken;
    }
    std::optional<std::string> formAction(std::string_view, UrlRecord&) override { return std::nullopt; }
};

void BM_ScanPage(benchmark::State& state)
{
    const std::string text = page(static_cast<std::size_t>(state.range(0)));
    const std::string_view all = text;
    UrlRecord document;
    TakingSink sink;
    TagRewrite rewrite;
    for (auto _ : state) {
        std::size_t tags = 0;
        for (std::size_t at = 0; at < all.size();) {
            at += unchangedStretch(all.substr(at, kPiece));
            if (at >= all.size() || all[at - 1] != '<') continue;
            const std::size_t close = all.find('>', at);
            const std::size_t end = close == std::string_view::npos ? all.size() : close + 1;
            rewriteTag(all.substr(at, std::min(end - at, kTagTextSize - 1)), document, sink, false, rewrite);
            benchmark::DoNotOptimize(rewrite.text.data());
            at = end;
            ++tags;
        }
        benchmark::DoNotOptimize(tags);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ScanStylesheet(benchmark::State& state)
{
    const std::string text = stylesheet(static_cast<std::size_t>(state.range(0)));
    const std::string_view all = text;
    std::vector<CssReference> found;
    std::size_t references = 0;
    for (auto _ : state) {
        CssReferenceFinder finder;
        references = 0;
        for (std::size_t at = 0; at < all.size(); at += kPiece) {
            finder.feed(all.substr(at, kPiece), found);
            references += found.size();
        }
        finder.finish();
        benchmark::DoNotOptimize(references);
    }
    state.counters["references"] = static_cast<double>(references);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ScanPage)->ArgName("refs_per_kb")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanStylesheet)->ArgName("refs_per_kb")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

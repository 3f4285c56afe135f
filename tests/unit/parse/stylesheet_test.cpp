#include "parse/stylesheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/parse/recording_sink.h"

namespace {

struct Rewritten {
    std::string copy;
    std::vector<RecordingSink::Reported> links;
    std::vector<int> shown;  // the kinds given for the screen log
};

// text fed to a rewriter in pieces of size bytes (the last one shorter).
Rewritten rewrite(const std::string& text, std::size_t size, RecordingSink& sink, UrlRecord& sheet)
{
    StylesheetRewriter rewriter(sheet, sink);
    Rewritten out;
    for (std::size_t at = 0; at < text.size(); at += size) {
        rewriter.feed(std::string_view(text).substr(at, size), out.copy);
        for (const ShownLink& link : rewriter.takeShown()) out.shown.push_back(link.kind);
    }
    rewriter.finish(out.copy);
    out.links = sink.links;
    return out;
}

// A stylesheet read in pieces of any size comes out the same: each @import
// reported as a stylesheet and each url() as a requisite, found in the
// sheet itself, and rewritten in place; every other byte as it was, a
// reference split between two reads included. A refused reference, an
// empty one and data: stay as written; a fragment stays after the new URL.
TEST(StylesheetRewriter, EveryReferenceRewrittenAndEveryOtherByteKept)
{
    const std::string sheet =
        "@charset \"utf-8\";\n"
        "@import url(\"classic.css\") screen;\n"
        "@import 'print.css';\n"
        "/* url(not-this.png) */\n"
        "body { background: #fff url( file.png ) no-repeat; }\n"
        ".icon { background-image: url(icons.svg#caret-down); }\n"
        "@font-face { font-family: X; src: url(x.woff2) format(\"woff2\"), url(far.ttf); }\n"
        "p::before { content: \"url(quoted.png)\"; background: url(data:image/png;base64,AAAA) }\n"
        "i { background: url(\\66 ile2.png) }\n";
    const std::string expected =
        "@charset \"utf-8\";\n"
        "@import url(\"local:classic.css\") screen;\n"
        "@import \"local:print.css\";\n"
        "/* url(not-this.png) */\n"
        "body { background: #fff url(\"local:file.png\") no-repeat; }\n"
        ".icon { background-image: url(\"local:icons.svg#caret-down\"); }\n"
        "@font-face { font-family: X; src: url(\"local:x.woff2\") format(\"woff2\"), url(far.ttf); }\n"
        "p::before { content: \"url(quoted.png)\"; background: url(data:image/png;base64,AAAA) }\n"
        "i { background: url(\"local:file2.png\") }\n";
    UrlRecord record;
    const std::vector<RecordingSink::Reported> reported = {
        {"classic.css", kLinkStylesheet, &record}, {"print.css", kLinkStylesheet, &record},
        {"file.png", kLinkRequisite, &record},     {"icons.svg", kLinkRequisite, &record},
        {"x.woff2", kLinkRequisite, &record},      {"far.ttf", kLinkRequisite, &record},
        {"file2.png", kLinkRequisite, &record},
    };
    for (const std::size_t size : {sheet.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}}) {
        SCOPED_TRACE(size);
        RecordingSink sink;
        sink.answers["far.ttf"] = {LinkOutcome::Refused, "http://elsewhere.test/far.ttf"};
        const Rewritten out = rewrite(sheet, size, sink, record);
        EXPECT_EQ(out.copy, expected);
        EXPECT_EQ(out.links, reported);
        EXPECT_EQ(out.shown, (std::vector<int>{kLinkStylesheet, kLinkStylesheet, kLinkRequisite, kLinkRequisite,
                                               kLinkRequisite, kLinkRequisite, kLinkRequisite}));
    }
}

// A stylesheet without references, however large, is given back byte for
// byte and reports nothing; an unclosed url() at the end stays as it was.
TEST(StylesheetRewriter, TextWithoutReferencesComesBackAsItWas)
{
    std::string large;
    while (large.size() < 1024 * 1024) large += ".button-outline { border: 1px solid #ccc; }\n/* ünïcode */\n";
    UrlRecord record;
    for (const std::string& text : {large, std::string("a { background: url(unclosed.png"),
                                    std::string("a{b:url(\"open")}) {
        RecordingSink sink;
        const Rewritten out = rewrite(text, 4096, sink, record);
        EXPECT_TRUE(out.copy == text) << text.substr(0, 60);
        EXPECT_TRUE(out.links.empty());
    }
}

}  // namespace

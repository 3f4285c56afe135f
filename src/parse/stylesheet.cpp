#include "parse/stylesheet.h"

#include <algorithm>
#include <optional>

SplitReference splitFragment(std::string_view url)
{
    const std::size_t hash = url.find('#');
    if (hash == std::string_view::npos) return {url, {}};
    return {url.substr(0, hash), url.substr(hash)};
}

std::optional<std::string> rewriteCssReference(const CssReference& reference, UrlRecord& foundIn, LinkSink& links,
                                               std::vector<ShownLink>& shown)
{
    const SplitReference split = splitFragment(reference.url);
    UrlText replacement;
    const int kind = reference.import ? kLinkStylesheet : kLinkRequisite;
    const LinkOutcome outcome = links.link(split.link, kind, foundIn, replacement);
    shown.push_back({kind, replacement});
    // An empty link (a fragment alone) names the sheet itself: nothing to point elsewhere.
    if (outcome == LinkOutcome::Refused || split.link.empty()) return std::nullopt;
    return cssReplacement(reference, replacement.str() + std::string(split.fragment));
}

void StylesheetRewriter::feed(std::string_view piece, std::string& out)
{
    finder_.feed(piece, found_);
    // held_ holds [heldFrom_, pieceStart): what the last pieces left; the
    // piece follows it. Bytes are given back from where they are.
    const std::uint64_t pieceStart = heldFrom_ + held_.size();
    std::uint64_t from = heldFrom_;  // the first byte not given back
    const auto giveBack = [&](std::uint64_t to) {
        if (from < pieceStart) {
            const std::uint64_t heldTo = std::min(to, pieceStart);
            out.append(held_, static_cast<std::size_t>(from - heldFrom_), static_cast<std::size_t>(heldTo - from));
            from = heldTo;
        }
        if (to > from) {
            out.append(piece.substr(static_cast<std::size_t>(from - pieceStart), static_cast<std::size_t>(to - from)));
            from = to;
        }
    };
    for (const CssReference& reference : found_) {
        giveBack(reference.start);
        const std::optional<std::string> replaced = rewriteCssReference(reference, foundIn_, links_, shown_);
        if (replaced) {
            out.append(*replaced);
            from = reference.end;
        } else {
            giveBack(reference.end);
        }
    }
    giveBack(std::max(from, finder_.holdFrom()));
    // What may still belong to a reference is held for the next piece.
    std::string rest;
    if (from < pieceStart) rest.assign(held_, static_cast<std::size_t>(from - heldFrom_));
    rest.append(piece.substr(static_cast<std::size_t>(std::max(from, pieceStart) - pieceStart)));
    held_ = std::move(rest);
    heldFrom_ = from;
}

void StylesheetRewriter::finish(std::string& out)
{
    finder_.finish();
    out.append(held_);
    heldFrom_ += held_.size();
    held_.clear();
}

#pragma once
// A link sink for the readers' fuzz targets: it records every link and form
// action reported and answers each from a hash of its text and of a seed the
// input chooses, so that the fuzzer steers both the outcome (taken, refused;
// an absolute action or none) and the length of the replacement, from
// nothing to past what a replacement can hold. Replacements hold neither
// blanks nor quotes, as the references that link dispatch writes do not.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/link_sink.h"

namespace fuzz {

class AnsweringSink final : public LinkSink {
public:
    struct Reported {
        std::string text;
        int kind = 0;
        const UrlRecord* foundIn = nullptr;
        LinkOutcome outcome = LinkOutcome::Taken;
        std::string replacement;  // as the sink gave it, after the field cut it
    };

    explicit AnsweringSink(std::uint8_t seed) : seed_(seed) {}

    std::vector<Reported> links;
    std::vector<std::string> actions;
    std::size_t answered = 0;  // bytes of every replacement and action given

    LinkOutcome link(std::string_view text, int kind, UrlRecord& foundIn, UrlText& replacement) override
    {
        const std::uint32_t h = hash(text);
        const LinkOutcome outcome = (h & 3) == 0 ? LinkOutcome::Refused : LinkOutcome::Taken;
        replacement = answer(h >> 2, UrlText::capacity + 40);
        answered += replacement.size();
        links.push_back({std::string(text), kind, &foundIn, outcome, replacement.str()});
        return outcome;
    }

    std::optional<std::string> formAction(std::string_view text, UrlRecord&) override
    {
        actions.emplace_back(text);
        const std::uint32_t h = hash(text);
        if (h % 5 == 0) return std::nullopt;
        std::string action = answer(h >> 3, 600);
        answered += action.size();
        return action;
    }

private:
    std::uint32_t hash(std::string_view text) const
    {
        std::uint32_t h = 2166136261u ^ seed_;
        for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h;
    }

    // A reference of some length below limit, made of the characters of
    // local names and URLs.
    static std::string answer(std::uint32_t h, std::size_t limit)
    {
        static constexpr std::string_view kChars = "abcxyz019/._-%~?&=:";
        std::string out;
        const std::size_t length = h % limit;
        out.reserve(length);
        for (std::size_t i = 0; i < length; ++i) out.push_back(kChars[(h + i * 7) % kChars.size()]);
        return out;
    }

    std::uint8_t seed_;
};

}  // namespace fuzz

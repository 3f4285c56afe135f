#pragma once
// A link sink for the readers' own tests: it records every link and form
// action reported and answers each from a table (text -> outcome and
// replacement), so that what a reader reports and what it writes back can be
// seen without a crawl behind it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "parse/link_sink.h"

class RecordingSink final : public LinkSink {
public:
    struct Answer {
        LinkOutcome outcome = LinkOutcome::Taken;
        std::string replacement;
    };
    struct Reported {
        std::string text;
        int kind = 0;
        const UrlRecord* foundIn = nullptr;
        bool operator==(const Reported&) const = default;
    };

    // Links without an answer are taken and replaced by "local:" and their text.
    std::map<std::string, Answer> answers;
    // Form actions without one get none.
    std::map<std::string, std::string> absoluteActions;
    std::vector<Reported> links;
    std::vector<std::string> actions;

    LinkOutcome link(std::string_view text, int kind, UrlRecord& foundIn, UrlText& replacement) override
    {
        links.push_back({std::string(text), kind, &foundIn});
        const auto it = answers.find(std::string(text));
        const Answer answer =
            it != answers.end() ? it->second : Answer{LinkOutcome::Taken, "local:" + std::string(text)};
        replacement = answer.replacement;
        return answer.outcome;
    }

    std::optional<std::string> formAction(std::string_view text, UrlRecord&) override
    {
        actions.emplace_back(text);
        const auto it = absoluteActions.find(std::string(text));
        if (it == absoluteActions.end()) return std::nullopt;
        return it->second;
    }
};

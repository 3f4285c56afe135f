#pragma once
// Answers the start-up questions of the program running in run, each once
// its prompt is shown (a prompt drops whatever was typed ahead of it).

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/pty_runner.h"

inline void answerStartupQuestions(PtyProcess& run, const std::string& url, const std::string& localPath = "none")
{
    const std::pair<const char*, std::string> steps[] = {
        {"Enter starting URL: ", url},
        {"Enter local path [\"none\" for log files only]: ", localPath},
        {"Host restriction [yes|no|host|.domain]: ", "no"},
        {"Enter maximum depth [0 for unlimited]: ", "1"},
    };
    std::size_t from = 0;
    for (const auto& [prompt, answer] : steps) {
        ASSERT_TRUE(run.waitFor(prompt, PtyProcess::kDefaultWait, from)) << prompt << "\n" << run.output();
        from = run.output().find(prompt, from) + 1;
        run.send(answer + "\r");
    }
}

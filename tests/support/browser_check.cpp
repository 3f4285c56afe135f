/*
 * Runs the Node.js scripts of the browser directory as child processes and hands back their exit
 * status, terminal output and report text. Both public checks only build an argument list;
 * runScript adds the report option, sets up the environment, waits and collects the result.
 * Callers should ask browserMissing first, because runScript takes whatever onPath gives for node,
 * even an empty name.
 */
#include "support/browser_check.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/pty_runner.h"

const std::string kBrowserDir = std::string(QUILLMERE_SOURCE_DIR) + "/tests/browser";

namespace {

// Each script bounds its own run below this; past it, it is killed, and
// Chromium, which hangs on the script's pipe, ends with it.
constexpr std::chrono::seconds kScriptWait{75};

std::string readAll(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

BrowserCheck runScript(const TempDir& dir, const std::string& script, std::vector<std::string> args)
{
    // Named after the script, as in check_mirror.mjs.report.txt, so two runs of one script in the
    // same dir share this file.
    const std::string report = dir.file(script + ".report.txt");
    ChildOptions options;
    options.binary = onPath("node");
    options.args = {kBrowserDir + "/" + script};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.args.insert(options.args.end(), {"--report", report});
    options.cwd = dir.path();
    const char* path = std::getenv("PATH");
    options.environment = {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
                           "HOME=" + dir.sub("browser-home"), "TMPDIR=" + dir.sub("browser-tmp")};
    if (const char* chromium = std::getenv("QUILLMERE_CHROMIUM"))
        options.environment.push_back(std::string("QUILLMERE_CHROMIUM=") + chromium);
    PtyProcess run(options);
    BrowserCheck result;
    result.status = run.waitExit(kScriptWait);
    result.output = run.output();
    // Read only after the wait, when the script has had its time to write; a report that was never
    // created reads as an empty string.
    result.report = readAll(report);
    return result;
}

}  // namespace

std::string onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    // Empty PATH entries are skipped, not taken as the current directory: "/usr/bin::/bin" tries
    // two places.
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    return {};
}

std::string browserMissing()
{
    if (onPath("node").empty()) return "node is not on PATH; the browser check needs Node.js 20 or later";
    if (!std::filesystem::exists(kBrowserDir + "/node_modules/playwright-core/package.json"))
        return "playwright-core is not installed in " + kBrowserDir + " (make test-deps, or npm ci there)";
    return {};
}

BrowserCheck checkInBrowser(const TempDir& dir, const std::string& mirror, const std::string& origin,
                            std::optional<int> entries)
{
    std::vector<std::string> args = {mirror, origin};
    // Tests presence, not value, so an expected count of 0 is still passed on.
    if (entries) args.insert(args.end(), {"--entries", std::to_string(*entries)});
    return runScript(dir, "check_mirror.mjs", args);
}

BrowserCheck compareLayout(const TempDir& dir, const std::string& expected, const std::string& actual,
                           double tolerance, double pixels)
{
    // std::to_string writes six decimals, so 0.005 arrives as 0.005000 and anything under
    // 0.0000005 as zero.
    return runScript(dir, "compare_layout.mjs",
                     {expected, actual, "--tolerance", std::to_string(tolerance), "--pixels", std::to_string(pixels)});
}

std::vector<std::string> failLines(const std::string& report)
{
    std::vector<std::string> out;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("FAIL ")) out.push_back(line);
    return out;
}

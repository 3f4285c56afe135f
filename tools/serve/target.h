#pragma once
// From a request target to a path below the served root. This is where a
// request is kept inside the root: the path is decoded first and judged
// after, so no spelling of ".." (plain, percent-encoded, behind doubled
// slashes) can climb out of it.

#include <string>
#include <string_view>

namespace serve {

struct TargetPath {
    enum class Verdict { Ok, Malformed, LeavesRoot };
    Verdict verdict = Verdict::Malformed;
    // "/" followed by the decoded segments joined by "/", without empty and
    // "." segments; it ends in "/" exactly when directoryForm.
    std::string path;
    bool directoryForm = false;  // the target's path ended in "/"
    std::string query;           // after the "?", as sent; "" when none
    bool hasQuery = false;
};

// Takes "/a/b.html?x", or the absolute form "http://host:port/a/b.html" that
// proxies are sent. Malformed: no path beginning with "/", a bad percent
// escape, or an encoded NUL. LeavesRoot: any ".." segment, decoded.
TargetPath parseTarget(std::string_view target);

// path with every byte outside the unreserved and path characters
// percent-encoded, for a Location header.
std::string encodePath(std::string_view path);

}  // namespace serve

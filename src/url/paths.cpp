#include "url/paths.h"

#include <cstring>
#include <filesystem>

#include <string_view>

#include "core/settings.h"

namespace {

void cutToPathMax(std::string& text)
{
    if (text.size() > kPathMax) text.resize(kPathMax);
}

// Rewrites path as its normal form. The form is never longer than the text
// and each segment kept moves towards the front, so it is written over the
// text it is read from.
void normaliseInPlace(std::string& path)
{
    char* const data = path.data();
    std::string_view text(path);
    // A leading "./" or "../" names the start itself, so "../../x" is "x":
    // remote paths are never allowed to climb above their root.
    for (;;) {
        if (text.starts_with("/./")) text.remove_prefix(2);
        else if (text.starts_with("./")) text.remove_prefix(2);
        else if (text.starts_with("../")) text.remove_prefix(3);
        else if (text.starts_with("/../")) text.remove_prefix(3);
        else break;
    }

    std::size_t kept = 0;  // the normal form so far: data[0, kept), ending in "/"
    // Drops the last segment kept together with its "/"; the root "/" of an
    // absolute path is never removed.
    const auto dropLastSegment = [&] {
        if (kept == 0 || (kept == 1 && data[0] == '/')) return;
        const auto slash = std::string_view(data, kept - 1).rfind('/');
        kept = slash == std::string_view::npos ? 0 : slash + 1;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The first segment of an absolute path carries its "/", which makes
        // "/." and "/.." there ordinary names rather than steps.
        const std::size_t from = (pos == 0 && text[0] == '/') ? 1 : pos;
        const std::size_t slash = text.find('/', from);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        const std::string_view segment = text.substr(pos, end - pos);
        const bool hasSlash = slash != std::string_view::npos;

        if (segment == ".") {
            // dropped with its "/"
        } else if (segment == "..") {
            dropLastSegment();
        } else {
            std::memmove(data + kept, segment.data(), segment.size());
            kept += segment.size();
            if (hasSlash) data[kept++] = '/';
        }
        pos = hasSlash ? end + 1 : end;
    }
    path.resize(kept);
}

}  // namespace

std::string normalisedPath(std::string_view text)
{
    std::string result(text);
    normaliseInPlace(result);
    return result;
}

void normalisePath(std::string& path)
{
    // A "." or ".." segment starts the text or follows a "/": a path with
    // neither (most links) is its own normal form and is only cut.
    if (path.starts_with('.') || path.find("/.") != std::string::npos) normaliseInPlace(path);
    cutToPathMax(path);
}

std::string relativePathText(std::string_view to, std::string_view from)
{
    std::size_t common = 0;
    while (common < to.size() && common < from.size() && to[common] == from[common]) ++common;

    // The last "/" inside the common prefix ends the directory both share.
    const std::string_view head(to.data(), common);
    const auto lastSlash = head.rfind('/');
    const std::size_t after = lastSlash == std::string_view::npos ? 0 : lastSlash + 1;

    std::string result;
    for (std::size_t i = after; i < from.size(); ++i)
        if (from[i] == '/') result.append("../");
    result.append(to.substr(after));
    if (!result.empty() && result.back() == '/') result.append(settings.index.view());
    cutToPathMax(result);
    return result;
}

Text<256> relativePath(std::string& target, std::string& base)
{
    // The reference is computed from the texts as given. The "/" appended
    // below turns a name that is a prefix of the other into a directory, but
    // base is always a file (the document that carries the link) and target
    // is the file linked to: counted with that "/", "a/b.html" against
    // "a/b.html.gif" would climb one directory too many, and "a" against
    // "a/b.html" would give an empty reference to the document itself. The
    // appends stay, as callers see them.
    Text<256> reference = Text<256>::adopt(relativePathText(target, base));
    if (target != base) {
        if (base.starts_with(target)) target.push_back('/');
        if (target.starts_with(base) && target.size() > base.size() && target[base.size()] != '/')
            base.push_back('/');
    }
    return reference;
}

std::string localDirectoryForm(std::string_view text)
{
    std::string path(text);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.find_first_not_of('/') == std::string::npos) return {};
    std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    if (normal == "/") return {};
    return normal.empty() ? std::string(".") : normal;
}

#include "store/local_names.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/settings.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "store/file_types.h"
#include "tables/keyed_table.h"
#include "url/resolve.h"
#include "url/services.h"
#include "url/url_parser.h"

namespace {

constexpr std::size_t kNameMax = LocalName::capacity;  // 255

// A text as a byte field holds it: up to its first NUL, at most 255 characters.
std::string_view asField(std::string_view text)
{
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    return text.substr(0, kNameMax);
}

bool isRejectedCharacter(char c)
{
    constexpr std::string_view rejected = " !\"%&'*:;=?@|~";
    return rejected.find(c) != std::string_view::npos;
}

// Where an extension starts: the last "." at position 1 or later.
std::size_t extensionStart(std::string_view name)
{
    const auto dot = name.rfind('.');
    return (dot == std::string_view::npos || dot == 0) ? name.size() : dot;
}

// The letters that number the n-th 8.3 collision: AA..ZZ for the first 676,
// then AAA..ZZZ and so on, so numbering never runs out into characters that
// are not letters (a "/" or a "." there would change what the name means).
std::string collisionLetters(long n)
{
    long index = n - 1;
    std::size_t width = 2;
    long block = 26 * 26;
    while (index >= block) {
        index -= block;
        ++width;
        block *= 26;
    }
    std::string letters(width, 'A');
    for (std::size_t i = width; i-- > 0;) {
        letters[i] = static_cast<char>('A' + index % 26);
        index /= 26;
    }
    return letters;
}

std::string shortExtension(std::string_view ext)
{
    struct Rename {
        std::string_view from, to;
    };
    constexpr std::array<Rename, 4> renames{{
        {".mpeg", ".mpg"}, {".jpeg", ".jpg"}, {".text", ".txt"}, {".shtml", ".htm"}}};
    for (const auto& r : renames)
        if (equalsIgnoringCase(ext, r.from)) return std::string(r.to);
    return std::string(ext.substr(0, 4));
}

// The local name that `source` would get as the n-th claimant of its name,
// at most limit characters long in normal mode (8.3 names are shorter than
// any limit in use).
std::string candidateName(std::string_view source, long n, std::size_t limit = kNameMax)
{
    const std::size_t split = extensionStart(source);
    const std::string_view base = source.substr(0, split);
    const std::string_view ext = source.substr(split);
    std::string out;

    if (!settings.Fatformat) {
        if (n == 0) {
            out = source;
        } else {
            // The number must survive the cut to the limit, or every number
            // would give the same taken name and the search for a free one
            // would never end: the base is shortened to make room, and an
            // extension too long to leave any room is dropped.
            std::string number(1, '.');
            number += std::to_string(n);
            std::string_view keptExt = ext;
            if (number.size() + keptExt.size() >= limit) keptExt = {};
            const std::size_t used = number.size() + keptExt.size();
            std::string_view keptBase = base.substr(0, limit > used ? limit - used : 0);
            out.append(keptBase).append(number).append(keptExt);
        }
    } else {
        const std::string shortExt = shortExtension(ext);
        out = base.substr(0, 8);
        if (n > 0) {
            const std::string letters = collisionLetters(n);
            const std::size_t room = letters.size() < 8 ? 8 - letters.size() : 0;
            out.resize(std::min(out.size(), room));
            out.append(letters);
        }
        for (char& c : out)
            if (c == '.') c = '_';
        out.append(shortExt);
    }
    for (char& c : out)
        if (isRejectedCharacter(c)) c = '_';
    return out;
}

// Components that would name a place other than a child of their directory
// are named as these texts would be: they stay visible and stable, and the
// collision rule keeps them apart from real components of those names. A
// server written as an IPv6 address, "[2001:db8::1]" or "[::1]:8080" (its
// port added), is named by the address and port without the brackets, which
// a FAT volume's short names may not hold; its colons become "_" as any
// other's do ("2001_db8__1", "__1_8080"), and it keeps the bracketed text
// as its key, so no host named so can take its directory.
std::string_view standInFor(std::string_view name, std::string& storage)
{
    if (name == ".") return "__";
    if (name == "..") return "___";
    if (name.starts_with('[')) {
        const std::size_t close = name.find(']');
        const std::string_view rest = close == std::string_view::npos ? std::string_view() : name.substr(close + 1);
        const bool portOnly = rest.empty() || (rest.size() > 1 && rest.front() == ':' &&
                                               rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos);
        if (close != std::string_view::npos && portOnly && bracketedAddress(name.substr(0, close + 1))) {
            storage.assign(name.substr(1, close - 1)).append(rest);
            return storage;
        }
    }
    return name;
}

// A name is taken when another claimant has it; in 8.3 mode, meant for a
// file system that folds case, also when one has it in another case.
bool nameIsTaken(std::string_view local)
{
    if (settings.Fatformat) return tableFindIgnoringCase(LocalNameTable, local, /*byAlias=*/true) != nullptr;
    return tableFind(LocalNameTable, local, /*byAlias=*/true) != nullptr;
}

// What localNamesEpoch watches, apart from the counters: it outlives their
// reset, so that a count is never handed out twice.
struct NamingEpoch {
    std::uint32_t count = 1;
    std::string localpath;
    std::string index;
    int fatformat = -1;
    std::size_t tableSize = 0;
};

NamingEpoch namingEpoch;

// For each name whose first choice was taken: the next collision number worth
// trying. Every number below it is known to be taken, and taken names stay
// taken while the table only grows, so starting there gives exactly the
// number that counting up from 1 would give, without the walk over all the
// earlier claimants of a popular name (the n-th of n paths cut to one name
// would otherwise try n numbers). They belong to the LocalNameTable's
// contents: resetLocalNames forgets them, and so does the first claim after
// the table shrank.
struct CollisionCounters {
    std::unordered_map<std::string, long> next;
    std::size_t tableSizeSeen = 0;

    void checkTable()
    {
        const std::size_t size = tableSize(LocalNameTable);
        if (size < tableSizeSeen) {
            next.clear();
            ++namingEpoch.count;
        }
        tableSizeSeen = size;
    }
};

CollisionCounters collisionCounters;

// Numbered forms follow from the first choice, the mode and the limit; in
// 8.3 mode, where names are taken ignoring case, from the first choice in
// any case.
std::string counterKey(std::string_view firstChoice, std::size_t limit)
{
    std::string key;
    key.reserve(firstChoice.size() + 8);
    key.push_back(settings.Fatformat ? 'F' : 'N');
    key.append(std::to_string(limit)).push_back(':');
    for (char c : firstChoice) key.push_back(settings.Fatformat ? asciiLower(c) : c);
    return key;
}

// The local name recorded under key, or else the first name free for source
// (within limit characters in normal mode), numbered from n + 1 when its
// n-th form is taken; recorded under key before it is returned.
std::string claimNewName(std::string_view key, std::string_view source, int n, std::size_t limit)
{
    CollisionCounters& known = collisionCounters;
    std::string out = candidateName(source, n, limit);
    if (nameIsTaken(out)) {
        long number = n + 1;
        // The counters speak for searches that start from the first choice.
        std::string counter;
        if (n == 0) {
            counter = counterKey(out, limit);
            if (auto it = known.next.find(counter); it != known.next.end()) number = it->second;
        }
        for (out = candidateName(source, number, limit); nameIsTaken(out);
             out = candidateName(source, ++number, limit)) {
        }
        if (n == 0) known.next[counter] = number + 1;
    }
    tableAdd(LocalNameTable, key, out, 1);
    known.tableSizeSeen = tableSize(LocalNameTable);
    return out;
}

// The local name recorded under key, or null when key has none yet. The
// common case of a name met before reads it in place, copying nothing.
std::optional<std::string_view> claimedName(std::string_view key)
{
    collisionCounters.checkTable();
    const TableEntry* met = tableFind(LocalNameTable, key, false);
    return met ? std::optional(met->text()) : std::nullopt;
}

std::string claimName(std::string_view key, std::string_view source, int n, std::size_t limit)
{
    if (const auto met = claimedName(key)) return std::string(*met);
    return claimNewName(key, source, n, limit);
}

// Appends the local name of one remote component to out. name is cut at
// NUL already (mapPathInto cuts the whole path), and the counters have
// checked the table for this path: neither is done again per component.
void appendComponent(std::string& out, std::string_view name)
{
    name = name.substr(0, kNameMax);
    if (name.empty()) return;
    if (const TableEntry* met = tableFind(LocalNameTable, name, false)) out.append(met->text());
    else {
        std::string storage;
        out.append(claimNewName(name, standInFor(name, storage), 0, kNameMax));
    }
}

// Cuts a path to the field width so that it still names a file below where
// it started: a last component cut down to "." or "..", or a cut that ends
// on a "/", has those characters turned into "_".
LocalName cutInPlace(std::string text)
{
    text.resize(kNameMax);
    if (text.back() == '/') {
        text.back() = '_';
    } else {
        const auto slash = text.rfind('/');
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        const std::string_view last(text.data() + start, text.size() - start);
        if (last == "." || last == "..")
            for (std::size_t i = start; i < text.size(); ++i) text[i] = '_';
    }
    return LocalName(text);
}

// The position just after the last "/" of text[root, end), or root.
std::size_t componentStartBefore(std::string_view text, std::size_t root, std::size_t end)
{
    if (end <= root) return root;
    const auto slash = text.rfind('/', end - 1);
    return slash == std::string_view::npos || slash < root ? root : slash + 1;
}

// A path cut to the field must still name a file of its own: cut plainly,
// two paths that differ only beyond the cut would be saved into one file, and
// a cut on a "/" or within a ".." would name a directory or climb out of one.
// So the text up to some "/" is kept and the rest is replaced by one local
// name claimed for the whole text: the same text always gets the same name,
// two texts never share one. The name is what the cut leaves of the next
// component, with the extension of the text's last component kept (so its
// file type is still known), numbered when taken. Its key begins with "/",
// which no path component holds, so it never stands for a component. Nothing
// before root (localpath and its "/") is cut into.
void cutUniquelyInPlace(std::string& text, std::size_t root)
{
    if (text.size() <= kNameMax) return;
    // Validation refuses a root that leaves no room for a unique name; below
    // one such, the text is at least kept in its directory.
    if (root + kCutNameRoom > kNameMax) {
        text = cutInPlace(std::move(text)).str();
        return;
    }

    std::size_t start = componentStartBefore(text, root, kNameMax);
    while (start > root && kNameMax - start < kCutNameRoom) start = componentStartBefore(text, root, start - 1);
    const std::size_t room = kNameMax - start;

    std::string_view rest = std::string_view(text).substr(start);
    std::string_view kept = rest.substr(0, std::min(rest.find('/'), room));
    const std::string_view last = std::string_view(text).substr(text.rfind('/') + 1);
    std::string_view ext = last.substr(extensionStart(last));
    if (ext.size() > room / 2) ext = {};
    std::string source(kept.substr(0, room - ext.size()));
    if (source.empty()) source.assign(1, '_');
    source.append(ext);

    std::string key = "/" + text;
    std::string storage;
    const std::string name = claimName(key, standInFor(source, storage), 0, room);
    text.resize(start);
    text.append(name);
}

// Where the part of a local file name that may be cut begins: below
// localpath for a mirror file, after the leading "/" of a mirror-root path.
std::size_t rootOf(std::string_view path)
{
    const std::string_view mirror = settings.localpath;
    if (storesDocuments() && path.size() > mirror.size() && path.starts_with(mirror) && path[mirror.size()] == '/')
        return mirror.size() + 1;
    return path.starts_with('/') ? 1 : 0;
}

}  // namespace

LocalName mapComponent(std::string_view name, int n)
{
    name = asField(name);
    // An empty component ("a//b", an empty server) cannot climb out of its
    // directory, and the file system reads "a//b" as "a/b": it stays empty
    // and claims no local name, so "_" is left to the components spelled so.
    if (name.empty()) return LocalName();
    std::string storage;
    return LocalName(claimName(name, standInFor(name, storage), n, kNameMax));
}

LocalName mapPath(std::string& path) { return mapPath(path, nullptr); }

LocalName mapPath(std::string& path, bool* wasCut)
{
    for (char& c : path)
        if (c == '\\') c = '/';
    return mapPath(std::string_view(path), wasCut);
}

LocalName mapPath(std::string_view path) { return mapPath(path, nullptr); }

LocalName mapPath(std::string_view path, bool* wasCut)
{
    std::string out;
    mapPathInto(out, path, wasCut);
    return LocalName::adopt(std::move(out));
}

void mapPathInto(std::string& out, std::string_view path, bool* wasCut)
{
    out.clear();
    if (wasCut) *wasCut = false;
    std::string_view rest = path;
    if (auto nul = rest.find('\0'); nul != std::string_view::npos) rest = rest.substr(0, nul);
    if (rest.empty()) return;
    // A backslash separates as a "/" does: such a path is read converted.
    if (rest.find('\\') != std::string_view::npos) {
        std::string converted(path);
        out = mapPath(converted, wasCut).str();
        return;
    }

    out.reserve(rest.size() + 16);
    collisionCounters.checkTable();
    if (rest.front() == '/') {
        out.push_back('/');
        rest.remove_prefix(1);
    }
    const std::size_t root = out.size();
    // Components beyond the field width would never be part of the name, so
    // they do not claim local names either; as written they still tell this
    // path from others in the name its cut is given.
    for (;;) {
        const auto slash = rest.find('/');
        appendComponent(out, rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        if (out.size() >= kNameMax) {
            out.append(rest.substr(slash));
            break;
        }
        out.push_back('/');
        rest.remove_prefix(slash + 1);
    }
    if (wasCut) *wasCut = out.size() > kNameMax;
    cutUniquelyInPlace(out, root);
}

std::size_t firstLocalNameLength(std::string_view path)
{
    std::size_t length = 0;
    for (;;) {
        const auto slash = path.find('/');
        const std::string_view name = asField(path.substr(0, slash));
        std::string storage;
        if (!name.empty()) length += candidateName(standInFor(name, storage), 0).size();
        if (slash == std::string_view::npos) return length;
        ++length;
        path.remove_prefix(slash + 1);
    }
}

LocalName mirrorFile(std::string_view mapped)
{
    std::string file;
    mirrorFileInto(file, mapped);
    return LocalName::adopt(std::move(file));
}

void mirrorFileInto(std::string& file, std::string_view mapped)
{
    // Without a mirror directory there is no root to put first, and "/" alone
    // would make the name absolute.
    if (!storesDocuments()) {
        file.assign(mapped);
        cutUniquelyInPlace(file, 0);
        return;
    }
    file.clear();
    file.reserve(settings.localpath.size() + 1 + mapped.size());
    file.append(settings.localpath.view()).push_back('/');
    file.append(mapped);
    cutUniquelyInPlace(file, settings.localpath.size() + 1);
}

void extendLastName(std::string& path, std::string_view extension)
{
    const auto slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view last = std::string_view(path).substr(start);
    // Mapped as the component "a.html", the extended name of "a" would be
    // the very name of the URL "a.html", and the later copy would overwrite
    // the earlier. Its key is the name, a "/" and the extension, which no
    // component holds and no cut path's key (a "/" and a whole path too
    // long for the field) can be: the extended name is claimed as one of
    // its own, numbered when another URL has it.
    std::string key(asField(last));
    key.append("/").append(asField(extension));
    std::string source(asField(last));
    source.append(asField(extension));
    const std::string name = claimName(key, source, 0, kNameMax);
    path.resize(start);
    path.append(name);
    const std::size_t root = rootOf(path);
    cutUniquelyInPlace(path, root);
}

void initLocalNames()
{
    // ".." claims its stand-in before any real component can.
    mapComponent("..");
    const LocalName index = mapComponent(settings.index.view());
    if (index.view() != settings.index.view()) {
        // The short form is itself a name that a URL may use: it must map to itself.
        tableAdd(LocalNameTable, index.view(), index.view(), 1);
        settings.index = index.view();
    }
}

bool isFatVolume(std::string_view path)
{
    // The volume that holds path is the one of its nearest existing ancestor:
    // a mirror directory not made yet will be made there.
    std::string probe(path.empty() ? std::string_view(".") : path);
    for (;;) {
        const std::string type = platform::fileSystemType(probe);
        if (!type.empty())
            return equalsIgnoringCase(type, "vfat") || equalsIgnoringCase(type, "msdos") ||
                   equalsIgnoringCase(type, "fat");
        while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
        const auto slash = probe.rfind('/');
        if (slash == std::string::npos) {
            if (probe == ".") return false;
            probe.assign(1, '.');
        } else if (slash == 0) {
            if (probe == "/") return false;
            probe.assign(1, '/');
        } else {
            probe.resize(slash);
        }
    }
}

void resetLocalNames()
{
    collisionCounters = CollisionCounters{};
    ++namingEpoch.count;
}

std::uint32_t localNamesEpoch()
{
    NamingEpoch& epoch = namingEpoch;
    const std::size_t size = tableSize(LocalNameTable);
    if (size < epoch.tableSize || settings.Fatformat != epoch.fatformat || settings.localpath.view() != epoch.localpath ||
        settings.index.view() != epoch.index) {
        ++epoch.count;
        epoch.localpath = settings.localpath.view();
        epoch.index = settings.index.view();
        epoch.fatformat = settings.Fatformat;
    }
    epoch.tableSize = size;
    return epoch.count;
}

namespace {

std::uint64_t namesFingerprint(std::string_view url, std::string_view newFile, std::string_view newPath)
{
    const std::hash<std::string_view> hash;
    std::uint64_t h = localNamesEpoch();
    for (const std::string_view part : {url, newFile, newPath}) h = (h ^ hash(part)) * 0x9e3779b97f4a7c15ull;
    // 0 stands for names never marked.
    return h == 0 ? 1 : h;
}

}  // namespace

void noteFormedLocalNames(UrlRecord& record, std::string_view url)
{
    record.NamesFormed = namesFingerprint(url, record.NewFile.view(), record.NewPath.view());
}

bool namesFormedFor(const UrlRecord& record, std::string_view url)
{
    return record.NamesFormed != 0 &&
           record.NamesFormed == namesFingerprint(url, record.NewFile.view(), record.NewPath.view());
}

namespace {

void formLocalNames(UrlRecord& record, std::int32_t defaultPort)
{
    std::string serverPart;
    std::string newPath;
    std::string mapped;
    std::string file;
    serverPart.assign(record.Server.view());
    if (record.Port != defaultPort) {
        char digits[16];
        const auto written = std::to_chars(digits, digits + sizeof digits, record.Port.get());
        serverPart.append(":").append(digits, written.ptr);
    }
    const std::string_view oldPath = record.OldPath.view();
    newPath.clear();
    newPath.append("/").append(serverPart).append(oldPath);
    if (oldPath.back() == '/') newPath += settings.index.view();

    // Both names go through the local mapping, server part included: it is
    // what keeps every component a plain name, so that no URL can place a
    // file outside the mirror. Without a localpath nothing is stored and
    // NewFile keeps the remote spelling, but its components still claim
    // their local names.
    bool cut = false;
    mapPathInto(mapped, newPath, &cut);
    record.NewPath = mapped;
    // For a remote path from "/" the file's name is the path's without its
    // leading "/": the same components, claimed already. Mapped again, it
    // would come out the same unless a cut gave the path a name of its own.
    const bool sameComponents = oldPath.front() == '/' && !cut;
    std::string_view newFile = std::string_view(newPath).substr(1);
    if (!sameComponents) {
        std::string_view pathAfterSlash = oldPath;
        if (pathAfterSlash.front() == '/') pathAfterSlash.remove_prefix(1);
        // newPath is not read again: it becomes the file's remote form.
        newPath.assign(serverPart).append("/").append(pathAfterSlash);
        if (newPath.back() == '/') newPath += settings.index.view();
        newFile = newPath;
    }
    if (storesDocuments()) {
        if (sameComponents) {
            mirrorFileInto(file, record.NewPath.view().substr(1));
        } else {
            mapPathInto(mapped, newFile);
            mirrorFileInto(file, mapped);
        }
        record.NewFile = file;
    } else {
        if (!sameComponents) mapPathInto(mapped, newFile);
        record.NewFile = newFile;
    }
}

// The extension of the last path component before a query, when the table
// knows it and the name the query gave the file no longer ends in it
// ("a.css?v=2" named "a.css_v_2"): ".css". Empty otherwise. It depends on
// the URL alone, so the links to a file found before its answer came name
// the same file as its copy, and it costs no probe.
std::string_view queryHiddenExtension(const UrlRecord& record)
{
    const std::string_view oldPath = record.OldPath.view();
    const std::size_t query = oldPath.find('?');
    if (query == std::string_view::npos) return {};
    const std::string_view path = oldPath.substr(0, query);
    const std::string_view last = path.substr(path.rfind('/') + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const int row = classifyFileType(last);
    if (row < 0 || classifyFileType(record.NewFile.view()) == row) return {};
    return last.substr(dot);
}

}  // namespace

void extendLocalNames(UrlRecord& record, std::string_view extension)
{
    std::string newFile = record.NewFile.str();
    extendLastName(newFile, extension);
    record.NewFile = newFile;
    record.NewPath += extension;
}

void formLocalNames(UrlRecord& record)
{
    formLocalNames(record, serviceDefaultPort(record.Service));
    // Copied: the names it is cut from change.
    if (const std::string extension(queryHiddenExtension(record)); !extension.empty())
        extendLocalNames(record, extension);
}

UrlRecordPtr newNamedUrlRecord(std::string_view text, UrlRecord* referrer)
{
    UrlRecordPtr record = newUrlRecord(text, referrer);
    if (record) formLocalNames(*record);
    return record;
}

UrlRecord& parseNamedUrl(UrlRecord& record, std::string_view text, UrlRecord* referrer)
{
    formLocalNames(parseUrl(record, text, referrer));
    return record;
}

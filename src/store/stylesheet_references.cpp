/*
 * Keeps, for each stylesheet copy under the local path, the references read from it, and carries
 * them between runs in one text file. ReferenceRecorder gathers references while passing links on,
 * keepStylesheetReferences stores them under the copy's relative path, and
 * knownStylesheetReferences hands them back while the time stamp still matches. All of these share
 * one in-memory record, filled from disk on first use and written back by
 * writeStylesheetReferences if an entry was kept. Nothing is read, kept or written unless
 * documents are being stored.
 */
#include "store/stylesheet_references.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <unordered_map>

#include "core/settings.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "store/document.h"

namespace {

// The record's first line: its format, for a later program to tell.
constexpr std::string_view kHeader = "quillmere stylesheets 1\n";
// A record larger than this is not read (every stylesheet is then fetched
// whole, as without one); nor is an entry's text longer than a reference can be.
constexpr std::size_t kLargestRecord = 64u << 20;
constexpr std::size_t kLongestText = 64u << 10;

struct Entry {
    std::time_t modified = 0;
    std::vector<StylesheetReference> references;
};

struct Record {
    bool read = false;     // the mirror's record has been read in this run
    bool changed = false;  // an entry was kept since
    std::unordered_map<std::string, Entry> entries;
};

Record record;

std::string recordPath() { return std::string(settings.localpath.view()) + "/" + std::string(kStylesheetRecordName); }

// A copy's name as the record keys it: its path below the local path.
std::optional<std::string> keyOf(std::string_view file)
{
    if (!storesDocuments()) return std::nullopt;
    std::optional<std::string> below = platform::pathBelow(settings.localpath.view(), file);
    if (!below || below->empty()) return std::nullopt;
    return below;
}

// The record counts as read before the file is opened, so a missing, unreadable or oversized file
// leaves it empty and is not tried again until a reset.
void readRecordOnce()
{
    if (record.read || !storesDocuments()) return;
    record.read = true;
    platform::FileHandle file = platform::openFileBeneath(settings.localpath.view(), recordPath(), "rb");
    if (!file) return;
    std::string text;
    char block[16 * 1024];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file.get())) > 0;) {
        if (text.size() + n > kLargestRecord) return;
        text.append(block, n);
    }
    // If the file names a copy twice, try_emplace keeps the first entry.
    for (StylesheetEntry& entry : parseStylesheetRecord(text))
        record.entries.try_emplace(std::move(entry.file), Entry{entry.modified, std::move(entry.references)});
}

// Reads "<tag> <number> <length>\n<length bytes>\n" at text's front,
// consuming it; false when text does not hold one whole.
bool readField(std::string_view& text, char tag, long long& number, std::string& value)
{
    if (text.size() < 2 || text[0] != tag || text[1] != ' ') return false;
    const char* at = text.data() + 2;
    const char* end = text.data() + text.size();
    auto [afterNumber, error] = std::from_chars(at, end, number);
    if (error != std::errc{} || afterNumber == end || *afterNumber != ' ') return false;
    std::size_t length = 0;
    auto [afterLength, lengthError] = std::from_chars(afterNumber + 1, end, length);
    // The limit on length also keeps length + 1 below from wrapping round.
    if (lengthError != std::errc{} || afterLength == end || *afterLength != '\n' || length > kLongestText)
        return false;
    const std::size_t start = static_cast<std::size_t>(afterLength + 1 - text.data());
    // For "R 3 5\na.css\n", start is 6, the closing newline is at 11 and 12 bytes are consumed.
    // Text and value stay untouched until this last check passes, though number may already have
    // changed.
    if (text.size() - start < length + 1 || text[start + length] != '\n') return false;
    value.assign(text.substr(start, length));
    text.remove_prefix(start + length + 1);
    return true;
}

// The length goes ahead of the value, so spaces and newlines inside it need no escaping.
void writeField(std::string& out, char tag, long long number, std::string_view value)
{
    out += tag;
    out += ' ';
    out += std::to_string(number);
    out += ' ';
    out += std::to_string(value.size());
    out += '\n';
    out += value;
    out += '\n';
}

}  // namespace

LinkOutcome ReferenceRecorder::link(std::string_view text, int kind, UrlRecord& foundIn, UrlText& replacement)
{
    // Copied before the call, so what is kept is the text as read, whatever the next sink answers
    // or puts in replacement.
    references_.push_back({kind, std::string(text)});
    return next_.link(text, kind, foundIn, replacement);
}

void keepStylesheetReferences(std::string_view file, std::time_t modified,
                              std::vector<StylesheetReference> references)
{
    std::optional<std::string> key = keyOf(file);
    if (!key) return;
    // The old record must be loaded first; otherwise the next write would replace the file with
    // this run's entries alone.
    readRecordOnce();
    record.entries[std::move(*key)] = Entry{modified, std::move(references)};
    record.changed = true;
}

// The result points into the record: adding other files does not move it, but keeping this file
// again changes what it points at, and a reset leaves it dangling.
const std::vector<StylesheetReference>* knownStylesheetReferences(std::string_view file, std::time_t modified)
{
    const std::optional<std::string> key = keyOf(file);
    if (!key) return nullptr;
    readRecordOnce();
    const auto found = record.entries.find(*key);
    if (found == record.entries.end() || found->second.modified != modified) return nullptr;
    return &found->second.references;
}

// Entries loaded from disk and not touched in this run are written back too. After a failure the
// record stays marked as changed, so a later call tries again.
void writeStylesheetReferences()
{
    if (!record.changed || !storesDocuments()) return;
    std::vector<StylesheetEntry> entries;
    entries.reserve(record.entries.size());
    for (const auto& [file, entry] : record.entries) entries.push_back({file, entry.modified, entry.references});
    const std::string text = formatStylesheetRecord(entries);
    const std::string path = recordPath();
    platform::StagedFile staged(settings.localpath.view());
    if (!staged.open(path)) return reportUnwritable(path, errno);
    if (std::fwrite(text.data(), 1, text.size(), staged.stream()) != text.size()) {
        // Saved first, since discarding the staged file may overwrite errno.
        const int error = errno;
        staged.discard();
        return reportUnwritable(path, error);
    }
    if (!staged.commit()) return reportUnwritable(path, errno);
    record.changed = false;
}

// Entries not yet written are lost, and the next use reads the file again.
void resetStylesheetReferences() { record = Record{}; }

// Each S field is followed by its own R fields; that order alone ties references to their
// stylesheet.
std::string formatStylesheetRecord(const std::vector<StylesheetEntry>& entries)
{
    std::string out(kHeader);
    for (const StylesheetEntry& entry : entries) {
        writeField(out, 'S', static_cast<long long>(entry.modified), entry.file);
        for (const StylesheetReference& reference : entry.references) writeField(out, 'R', reference.kind, reference.text);
    }
    return out;
}

std::vector<StylesheetEntry> parseStylesheetRecord(std::string_view text)
{
    std::vector<StylesheetEntry> entries;
    if (!text.starts_with(kHeader)) return entries;
    text.remove_prefix(kHeader.size());
    long long number = 0;
    std::string value;
    while (!text.empty()) {
        if (readField(text, 'S', number, value)) {
            entries.push_back({std::move(value), static_cast<std::time_t>(number), {}});
        } else if (!entries.empty() && readField(text, 'R', number, value) && isRequisiteKind(static_cast<int>(number))) {
            entries.back().references.push_back({static_cast<int>(number), std::move(value)});
        } else {
            // What follows a fault cannot be told apart from noise; the
            // entry it was in may be short of references, so it goes too.
            if (!entries.empty()) entries.pop_back();
            break;
        }
    }
    return entries;
}

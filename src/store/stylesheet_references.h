#pragma once
// The references of each stylesheet copy, kept in the mirror from one run to
// the next. A copy carries local names in place of the references it was
// read with, so a stylesheet that answers 304 (its copy is current) is
// followed from this record instead: the files only it names are asked for
// again as on the run that saved it. The record is one file at the top of
// the mirror (kStylesheetRecordName); each entry holds the copy's time
// stamp, and an entry whose copy has another is not used.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/link_sink.h"
#include "url/url_record.h"

inline constexpr std::string_view kStylesheetRecordName = ".quillmere-stylesheets";

// One reference as the stylesheet's reader handed it to the link sink.
struct StylesheetReference {
    int kind = 0;
    std::string text;
};

// A link sink that hands every link on to another and remembers the ones of
// a stylesheet's references.
class ReferenceRecorder final : public LinkSink {
public:
    explicit ReferenceRecorder(LinkSink& next) : next_(next) {}
    LinkOutcome link(std::string_view text, int kind, UrlRecord& foundIn, UrlText& replacement) override;
    std::optional<std::string> formAction(std::string_view text, UrlRecord& document) override
    {
        return next_.formAction(text, document);
    }
    std::vector<StylesheetReference> take() { return std::move(references_); }

private:
    LinkSink& next_;
    std::vector<StylesheetReference> references_;
};

// A stylesheet named by file (under the local path) was saved with the time
// stamp modified, read with these references.
void keepStylesheetReferences(std::string_view file, std::time_t modified,
                              std::vector<StylesheetReference> references);
// The references kept for file, or null when none are known for its copy as
// it is (its time stamp modified): only then can a 304 for it be followed.
const std::vector<StylesheetReference>* knownStylesheetReferences(std::string_view file, std::time_t modified);

// Writes the record when this run changed it: staged and moved into place,
// so an interrupted write leaves the last record whole. A failure is said
// and counted as a file not written.
void writeStylesheetReferences();
// Forgets the record read or kept in this run (tests, a new run).
void resetStylesheetReferences();

// The record's text for entries, and entries read back from it: a record
// cut short or malformed gives the entries read before the fault. For tests.
struct StylesheetEntry {
    std::string file;  // below the local path
    std::time_t modified = 0;
    std::vector<StylesheetReference> references;
};
std::string formatStylesheetRecord(const std::vector<StylesheetEntry>& entries);
std::vector<StylesheetEntry> parseStylesheetRecord(std::string_view text);

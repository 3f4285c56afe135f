#include "store/document.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/keys.h"
#include "console/status.h"
#include "core/whole_line.h"
#include "http/connection.h"
#include "http/receive.h"
#include "parse/imagemap.h"
#include "parse/stylesheet.h"
#include "parse/tag_scanner.h"
#include "platform/terminal.h"
#include "platform/ascii.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "report/reports.h"
#include "tables/keyed_table.h"
#include "core/settings.h"
#include "store/directories.h"
#include "store/file_types.h"
#include "store/local_copy.h"
#include "store/stylesheet_references.h"
#include "url/services.h"

namespace {

// One text segment: up to and including a line feed or a "<".
constexpr std::size_t kSegmentSize = 32768;
// Bytes of a document saved between two looks at the keyboard. Each look may
// cost a system call; the body is read from a local file, so this many
// bytes take well under a millisecond and a Quit is still seen at once.
constexpr std::uint64_t kPollInterval = 64 * 1024;
constexpr int kNotModified = 304;
constexpr int kFirstRedirection = 300;
constexpr int kFirstErrorStatus = 400;

bool isHtml(const UrlRecord& record) { return startsWithIgnoringCase(record.Content, "text/html"); }

// A stylesheet: served as text/css, or, with no type that says what it is,
// named .css.
bool isStylesheet(const UrlRecord& record)
{
    const std::string_view type = record.Content;
    if (startsWithIgnoringCase(type, "text/css")) return true;
    const bool untyped = type.empty() || startsWithIgnoringCase(type, "application/octet-stream");
    const std::string_view path = record.OldPath;
    const std::string_view name = path.substr(0, path.find('?'));
    return untyped && name.size() > 4 && equalsIgnoringCase(name.substr(name.size() - 4), ".css");
}

// The progress figure of the status display, the share of the bytes received
// for the response that has been consumed. Drawn only when the figure shown
// changes, so a document of many short lines costs no screen write per line.
class Progress {
public:
    explicit Progress(double total) : total_(total) {}
    void consumed(std::uint64_t bytes) { done_ += static_cast<double>(bytes); }
    void show()
    {
        if (total_ <= 0 || done_ < nextAt_) return;
        const double percentage = std::min(100.0, done_ * 100.0 / total_);
        showProgress(percentage);
        // The shown figure is rounded: it changes half a percent further on.
        const double shown = static_cast<double>(static_cast<long>(percentage + 0.5));
        nextAt_ = (shown + 0.5) * total_ / 100.0;
    }

private:
    double total_;
    double done_ = 0;
    double nextAt_ = 0;
};

// Asks the keyboard whether to go on, at most once per kPollInterval bytes
// (and before the first).
class StopCheck {
public:
    bool stop(std::uint64_t bytesSoFar)
    {
        if (polled_ && bytesSoFar < nextPoll_) return false;
        polled_ = true;
        nextPoll_ = bytesSoFar + kPollInterval;
        return keepRunningPoll() == 0;
    }

private:
    bool polled_ = false;
    std::uint64_t nextPoll_ = 0;
};

// Copies the next segment to copy (none: null): the text up to and
// including a line feed or a "<", at most kSegmentSize - 1 bytes, or to the
// end of the body. Its length, its last byte in last.
std::size_t copySegment(UrlRecord& record, std::FILE* copy, char& last)
{
    if (std::FILE* body = record.BodyFile.get())
        return platform::copyStreamLine(body, copy, kSegmentSize - 1, '\n', '<', last);
    std::string segment;
    const std::size_t n = httpReadLine(record, segment, kSegmentSize, '\n', '<');
    if (n > 0) {
        platform::writeStream(copy, segment);
        last = segment.back();
    }
    return n;
}

// Reads the tag text: up to and including the first ">", at most
// kTagTextSize - 1 bytes, or to the end of the body.
std::size_t readTagText(UrlRecord& record, std::string& tag)
{
    if (std::FILE* body = record.BodyFile.get()) return platform::readStreamLine(body, tag, kTagTextSize, '>', '>');
    return httpReadLine(record, tag, kTagTextSize, '>', '>');
}

// Reads and drops the rest of a cut tag: up to and including its ">", or
// to the end of the body, a tag buffer's worth at a time, so that a value
// of any length costs no more room than one tag. The number of bytes taken.
std::size_t skipRestOfTag(UrlRecord& record)
{
    std::string rest;
    rest.reserve(kTagTextSize);
    std::size_t taken = 0;
    for (;;) {
        const std::size_t n = readTagText(record, rest);
        taken += n;
        if (n < kTagTextSize - 1 || rest.ends_with('>')) return taken;
    }
}

// Map lines are read in pieces this large and put together whole.
constexpr std::size_t kMapLinePiece = 4096;

// The next line of record's body, its line feed included, however long it
// is: a map line split in two would have its tail's words taken for an
// entry. False at the end of the body.
bool readMapLine(UrlRecord& record, std::string& line)
{
    const auto readPiece = [&](std::string& piece, std::size_t limit) {
        return httpReadLine(record, piece, limit + 1, '\n', '\n');
    };
    return readWholeLine(readPiece, kMapLinePiece - 1, line) > 0;
}

// A stylesheet's text is read in pieces this large.
constexpr std::size_t kStylesheetPiece = 32768;

// Shows each link a stylesheet reported on the screen log.
void showLinks(const std::vector<ShownLink>& shown)
{
    for (const ShownLink& link : shown) logLine(link.kind, link.replacement);
}

// What reading the body came to.
struct BodyOutcome {
    DocumentKind kind = kDocumentOther;
    bool stopped = false;       // the user quit before its end
    bool notAMap = false;       // a map file's body turned out to be a page
    std::int64_t bytes = -1;    // body bytes read; -1 when not read to its end
    bool sinkFailed = false;    // the copy would not take the bytes ...
    int sinkError = 0;          // ... for this reason (errno)
};

// HTML: the body copied in segments that end at a "<", after which scanTag
// reads, rewrites and writes the tag and hands its link to the sink. Ends at
// the end of the body, a NUL byte being data like any other. Text and tags that
// come out unchanged are copied from the body file's buffer in one piece;
// the result is the same as segment by segment and tag by tag.
BodyOutcome saveHtml(UrlRecord& record, std::FILE* copy, LinkSink& links)
{
    const LookAheadScope lookAhead;
    TagRoom room;
    BodyOutcome outcome{kDocumentHtml};
    Progress progress(record.Length);
    StopCheck check;
    std::FILE* body = record.BodyFile.get();
    std::uint64_t bytes = 0;
    for (;;) {
        if (check.stop(bytes)) {
            outcome.stopped = true;
            return outcome;
        }
        std::size_t n = 0;
        char last = 0;
        if (const std::string_view ahead = body ? platform::peekBuffered(body) : std::string_view{}; !ahead.empty()) {
            n = unchangedStretch(ahead);
            last = ahead[n - 1];
            platform::writeStream(copy, ahead.substr(0, n));
            platform::skipBuffered(body, n);
        } else {
            n = copySegment(record, copy, last);
            if (n == 0) break;
        }
        bytes += n;
        progress.consumed(n);
        if (last == '<') {
            const std::size_t m = scanTag(record, copy, links, room);
            bytes += m;
            progress.consumed(m);
        }
        progress.show();
    }
    outcome.bytes = static_cast<std::int64_t>(bytes);
    return outcome;
}

// A stylesheet: the body read piece by piece, every byte going to the copy
// as it was but for the references, which point where the sink says.
BodyOutcome saveStylesheet(UrlRecord& record, std::FILE* copy, LinkSink& links)
{
    BodyOutcome outcome{kDocumentStylesheet};
    StylesheetRewriter sheet(record, links);
    StopCheck check;
    std::string piece;
    std::string out;
    std::uint64_t bytes = 0;
    for (;;) {
        if (check.stop(bytes)) {
            outcome.stopped = true;
            return outcome;
        }
        // What the body file holds buffered is read where it is.
        std::FILE* body = record.BodyFile.get();
        std::string_view ahead = body ? platform::peekBuffered(body) : std::string_view{};
        if (ahead.empty()) {
            if (httpReadLine(record, piece, kStylesheetPiece, '\n', '\n') == 0) break;
            ahead = piece;
        } else {
            platform::skipBuffered(body, ahead.size());
        }
        bytes += ahead.size();
        sheet.feed(ahead, out);
        showLinks(sheet.takeShown());
        platform::writeStream(copy, out);
        out.clear();
    }
    sheet.finish(out);
    platform::writeStream(copy, out);
    outcome.bytes = static_cast<std::int64_t>(bytes);
    return outcome;
}

BodyOutcome saveMapFile(UrlRecord& record, std::FILE* copy, LinkSink& links)
{
    BodyOutcome outcome{kDocumentMap};
    std::FILE* body = record.BodyFile.get();
    const long start = body ? std::ftell(body) : -1;
    if (readMapFile(record, copy, links) != 0) {
        outcome.notAMap = true;
        return outcome;
    }
    // The count is known only when the reader went on to the end.
    if (body && start >= 0 && std::feof(body)) {
        const long end = std::ftell(body);
        if (end >= start) outcome.bytes = end - start;
    }
    return outcome;
}

void reportUnwritable(const UrlRecord& record, int error) { ::reportUnwritable(record.NewFile.view(), error); }

// The file prepareCopy made ahead, the directory it is in, and that
// directory opened, as the copy's staging opens it.
struct CopyMadeAhead {
    std::string directory;
    platform::Descriptor file;
    platform::Descriptor directoryFd;
};

// Opens the copy of target, in the file made ahead when there is one; false
// with error set to the reason when it cannot be made.
bool openCopy(platform::StagedFile& copy, const std::string& target, CopyMadeAhead madeAhead, int& error)
{
    if (copy.open(target, std::move(madeAhead.file), std::move(madeAhead.directoryFd))) return true;
    error = errno;
    // A directory made or found earlier in the run may have been taken away
    // since: it is made again, once (a failure there has its own line).
    if (!forgetKnownDirectory(target) || makeDirectories(target) != 0) return false;
    if (copy.open(target)) return true;
    error = errno;
    return false;
}

// A body cut short: the wait for data ran out, a read failed, the run was
// quit while it came, it passed maxsize, or fewer bytes came than the server
// announced. A stop by the user while the copy is written is no such cut:
// what was read stays.
bool cutShort(const UrlRecord& record, const BodyOutcome& outcome)
{
    if (record.Status == kNotModified) return false;
    if (record.transferIncomplete() || record.Answer.tooLarge) return true;
    return !outcome.stopped && outcome.bytes >= 0 && record.ContentLength >= 0 &&
           outcome.bytes < record.ContentLength;
}

void reportTooLarge(const UrlRecord& record)
{
    const UrlText url = composeUrl(record);
    logLine(kLogPlain, "  *** Larger than maxsize (" + std::to_string(settings.maxsize) + " bytes): " + url.str());
    reportWrite(BothMaps, "<br>Larger than maxsize (%ld bytes): %s\n", static_cast<long>(settings.maxsize), url);
}

// Receives the body for the copy and reads it: a page or a map file is kept
// whole to be scanned (it is rewritten on the way into the copy), anything
// else goes straight into the copy, so no body is written twice. A body of
// a type that is not kept is not received at all.
BodyOutcome receiveAndSave(UrlRecord& record, bool imagemapFile, std::FILE* copy, LinkSink& links)
{
    const bool stylesheet = !imagemapFile && !isHtml(record) && isStylesheet(record);
    const bool scanned = imagemapFile || stylesheet || isHtml(record);
    if (!scanned && !copy) return BodyOutcome{kDocumentOther};
    if (settings.maxsize > 0 && record.ContentLength > settings.maxsize) {
        record.Answer.tooLarge = true;
        return BodyOutcome{kDocumentOther};
    }
    const BodyReceived received = receiveBody(record, scanned ? nullptr : copy, settings.maxsize);
    if (received.end == BodyEnd::Limited) return BodyOutcome{kDocumentOther};
    if (!scanned)
        return BodyOutcome{kDocumentOther, false, false, received.bytes, received.end == BodyEnd::SinkFailed,
                           received.sinkError};
    if (imagemapFile) return saveMapFile(record, copy, links);
    return stylesheet ? saveStylesheet(record, copy, links) : saveHtml(record, copy, links);
}

// The references of a stylesheet that answered 304, handed to links as its
// reader would hand them; its copy stays as it is.
void followKnownReferences(UrlRecord& record, const std::vector<StylesheetReference>& known, LinkSink& links)
{
    for (const StylesheetReference& reference : known) {
        UrlText replacement;
        links.link(reference.text, reference.kind, record, replacement);
        logLine(reference.kind, replacement);
    }
}

CopyMadeAhead copyMadeAhead;

// The file made ahead for a copy of target, or none when it was made for
// another directory (which is then dropped).
CopyMadeAhead takeCopyMadeAhead(std::string_view target)
{
    CopyMadeAhead taken = std::move(copyMadeAhead);
    copyMadeAhead = CopyMadeAhead{};
    if (!taken.file || taken.directory != fileDirectory(target)) taken = CopyMadeAhead{};
    return taken;
}

}  // namespace

std::size_t scanTag(UrlRecord& record, std::FILE* copy, LinkSink& links, TagRoom& room)
{
    std::size_t taken = readTagText(record, room.text);
    if (restOfTagIsDropped(room.text)) taken += skipRestOfTag(record);
    rewriteTag(room.text, record, links, settings.removerestricted != 0, room.rewrite);
    // The other attributes' links were reported before the rule's.
    showLinks(room.rewrite.more);
    if (room.rewrite.linkKind != 0) logLine(room.rewrite.linkKind, room.rewrite.replacement);
    platform::writeStream(copy, room.rewrite.text);
    if (room.rewrite.styleText) taken += saveStyleText(record, copy, links);
    return taken;
}

namespace {

// True when piece, read after a "<", goes on as the end tag of a <style>
// element: "/style" and a blank, "/" or ">". Or as a script's: a "<style>"
// written in a script's text ("el.innerHTML = '<style>' + css") opens no
// element, and what follows the script is the page's again.
bool endsStyleText(std::string_view piece)
{
    for (const std::string_view end : {std::string_view("/style"), std::string_view("/script")}) {
        if (piece.size() <= end.size() || !startsWithIgnoringCase(piece, end)) continue;
        const char after = piece[end.size()];
        if (isAsciiWhite(after) || after == '/' || after == '>') return true;
    }
    return false;
}

}  // namespace

std::size_t saveStyleText(UrlRecord& record, std::FILE* copy, LinkSink& links)
{
    StylesheetRewriter sheet(record, links);
    std::string piece;
    std::string out;
    std::size_t taken = 0;
    // Pieces end at a "<" or a ">", so that the end tag is read to its ">"
    // and not a byte further; a "<" at a piece's end is held until the next
    // piece says whether the end tag begins there.
    bool heldOpen = false;
    for (;;) {
        const std::size_t n = httpReadLine(record, piece, kStylesheetPiece, '<', '>');
        taken += n;
        if (heldOpen && n > 0 && endsStyleText(piece)) {
            sheet.finish(out);
            out += '<';
            out += piece;
            platform::writeStream(copy, out);
            showLinks(sheet.takeShown());
            // The rest of the end tag goes as it is.
            for (char last = piece.back(); last != '>';) {
                const std::size_t more = httpReadLine(record, piece, kStylesheetPiece, '>', '>');
                if (more == 0) break;
                taken += more;
                platform::writeStream(copy, piece);
                last = piece.back();
            }
            return taken;
        }
        if (heldOpen) sheet.feed("<", out);
        if (n == 0) break;
        heldOpen = piece.back() == '<';
        if (heldOpen) piece.pop_back();
        sheet.feed(piece, out);
        showLinks(sheet.takeShown());
        platform::writeStream(copy, out);
        out.clear();
    }
    sheet.finish(out);
    showLinks(sheet.takeShown());
    platform::writeStream(copy, out);
    return taken;
}

int readMapFile(UrlRecord& record, std::FILE* copy, LinkSink& links)
{
    std::string line;
    while (readMapLine(record, line)) {
        if (line.back() == '\n') line.pop_back();
        const MapLine read = rewriteMapLine(line, record, links, settings.maptype);
        if (read.kind == MapLine::Kind::Page) {
            logLine(kLogPlain, "  *** Invalid map type: " + composeUrl(record).str());
            reportWrite(BothMaps, "Invalid map type.  Server probably returned wrong error code.");
            return -1;
        }
        if (read.kind == MapLine::Kind::Entry) {
            reportWrite(LocalMap, "<PRE>%s</PRE>\n", read.text);
            logLine(3, read.text);
        }
        platform::writeStream(copy, read.text);
        platform::writeStream(copy, "\n");
    }
    return 0;
}

void prepareCopy(const UrlRecord& record)
{
    const std::string_view target = record.NewFile.view();
    copyMadeAhead = CopyMadeAhead{};
    if (!isKnownDirectory(target)) return;
    CopyMadeAhead& made = copyMadeAhead;
    made.directory = fileDirectory(target);
    made.file = platform::makeUnnamedFile(made.directory, settings.localpath.view(), &made.directoryFd);
}

namespace {

std::string redirectPageText(const RedirectPage& page)
{
    const std::string href = htmlEscaped(page.href);
    const std::string url = htmlEscaped(page.url);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"refresh\" content=\"0; url=" + href + "\">\n"
           "<title>Moved to " + url + "</title></head>\n"
           "<body><p>This page has moved to <a href=\"" + href + "\">" + url + "</a>.</p></body></html>\n";
}

}  // namespace

bool saveRedirectPage(UrlRecord& record, const RedirectPage& page)
{
    const std::string target = record.NewFile.str();
    CopyMadeAhead madeAhead = takeCopyMadeAhead(target);
    const UrlText url = composeUrl(record);
    tableAdd(VisitedTable, url, record.NewFile, visitedCode(record, url));
    if (page.copyOfTarget || !storesDocuments() || (!page.local && platform::fileExists(target))) return true;
    if (makeDirectories(target) != 0) return false;

    platform::StagedFile copy(settings.localpath.view());
    int error = 0;
    if (!openCopy(copy, target, std::move(madeAhead), error)) {
        if (!copy.refusedLink().empty()) reportLinkNotFollowed(copy.refusedLink());
        reportUnwritable(record, error);
        return false;
    }
    platform::writeStream(copy.stream(), redirectPageText(page));
    if (!copy.commit()) {
        reportUnwritable(record, errno);
        return false;
    }
    return true;
}

bool saveCopyOfFile(const std::string& from, const std::string& to)
{
    if (!storesDocuments()) return true;
    const std::string_view root = settings.localpath.view();
    const auto failed = [&to](int error) {
        reportUnwritable(to, error);
        return false;
    };
    platform::FileHandle source = platform::openFileBeneath(root, from, "rb");
    if (!source) return failed(errno);
    if (makeDirectories(to) != 0) return false;
    platform::StagedFile copy(root);
    if (!copy.open(to)) return failed(errno);
    char block[16 * 1024];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, source.get())) > 0;) {
        if (std::fwrite(block, 1, n, copy.stream()) != n) return failed(errno);
    }
    if (std::ferror(source.get())) return failed(errno);
    if (const auto modified = platform::fileModificationTime(from)) copy.setTimes(*modified, *modified);
    return copy.commit() || failed(errno);
}

void reportUnwritable(std::string_view file, int error)
{
    const std::string reason = std::strerror(error != 0 ? error : EIO);
    platform::writeError("  *** ERROR: Unable to write to file \"" + safeForTerminal(file) + "\": " + reason + "\n\r");
    reportWrite(BothMaps, " ERROR: unable to write to file: %s\n", reason);
    countUnwrittenFile(file);
}

DocumentKind saveDocument(UrlRecord& record, LinkSink& links, bool imagemapFile)
{
    const std::string target = record.NewFile.str();
    CopyMadeAhead madeAhead = takeCopyMadeAhead(target);
    const bool errorAnswer = record.Status >= kFirstErrorStatus;
    const bool redirection = record.Status >= kFirstRedirection && record.Status < kFirstErrorStatus;

    // An error page, and the note of a redirection, is still read for its
    // links, but it never takes the place of a copy, nor a name of a type it
    // is not: a 404 page kept as "a.gif" would pass for that image from then on.
    bool store = storesDocuments() && record.Status != kNotModified;
    if (store && (errorAnswer || redirection) &&
        (platform::fileExists(target) || classifyFileType(target) > kFileTypeHtml))
        store = false;

    // The copy is written beside its target and moved into place only once
    // complete, so an interrupted save never leaves a half copy where a good
    // one was.
    platform::StagedFile copy(settings.localpath.view());
    if (int error = 0; store && !openCopy(copy, target, std::move(madeAhead), error)) {
        if (!copy.refusedLink().empty()) reportLinkNotFollowed(copy.refusedLink());
        reportUnwritable(record, error);
        return kDocumentNone;
    }

    // The name goes with the URL: a later link to it finds the file it is
    // saved in, whatever extension the content type gave it.
    const UrlText url = composeUrl(record);
    tableAdd(VisitedTable, url, record.NewFile, visitedCode(record, url));

    // An unchanged stylesheet is followed from the references its copy was
    // read with; a changed one's are kept for the next run. The copy's time
    // is the one the request was made with (a 304 nobody asked for is none).
    if (record.Status == kNotModified && !imagemapFile && record.OldTime != 0) {
        if (const auto* known = knownStylesheetReferences(target, record.OldTime)) {
            followKnownReferences(record, *known, links);
            return kDocumentStylesheet;
        }
    }
    const bool keepsReferences = copy.stream() && !imagemapFile && !isHtml(record) && isStylesheet(record);
    ReferenceRecorder recording(links);
    const BodyOutcome outcome =
        receiveAndSave(record, imagemapFile, copy.stream(), keepsReferences ? recording : links);

    // The map reader stopped at a page served in the map file's place: what
    // it wrote is no map, and the copy there was stays.
    if (outcome.notAMap) {
        copy.discard();
        return kDocumentNone;
    }

    if (outcome.sinkFailed) {
        copy.discard();
        reportUnwritable(record, outcome.sinkError);
        return kDocumentNone;
    }
    if (cutShort(record, outcome)) {
        copy.discard();
        if (record.Answer.tooLarge) reportTooLarge(record);
        logLine(kLogPlain, "  *** Incomplete transfer: " + url.str());
        reportWrite(BothMaps, "<br>Incomplete transfer: %s\n", url);
        return kDocumentNone;
    }

    if (copy.stream()) {
        copy.setTimes(record.Time, record.Time);
        if (!copy.commit()) {
            reportUnwritable(record, errno);
            return kDocumentNone;
        }
        if (keepsReferences && outcome.kind == kDocumentStylesheet)
            keepStylesheetReferences(target, record.Time, recording.take());
    }
    // An error page or a redirection's note is no copy of the document,
    // even where it was kept for want of one.
    if (!imagemapFile && ((record.Status >= 200 && !redirection && !errorAnswer) || record.Status == kNotModified))
        noteWholeCopy(record, url);
    return errorAnswer ? kDocumentNone : outcome.kind;
}

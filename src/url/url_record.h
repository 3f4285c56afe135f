#pragma once
// UrlRecord: one URL met by the crawl, with its parsed parts, its local names,
// where it was found, its depth, its place in a queue, and the state of the
// one HTTP exchange that may be under way for it.
//
// Records are owned by whoever holds them: a link queue for queued URLs (the
// queue owns the head and each record owns its Next), the caller for
// temporary ones. Dropping a record closes its connection and body file.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/tls.h"

inline constexpr std::uint8_t kNewServer = 0x01;          // host not yet in the server file
inline constexpr std::uint8_t kTransferIncomplete = 0x02;  // the last body did not arrive whole
inline constexpr std::uint8_t kHostUnusable = 0x04;        // host name too long for its field
inline constexpr std::uint8_t kChallenged = 0x08;          // the last response was a Basic challenge
inline constexpr std::uint8_t kNoServer = 0x10;            // named no server and had no referrer
inline constexpr std::uint8_t kBadAddress = 0x40;          // a server in brackets that is no IPv6 address
inline constexpr std::uint8_t kBadPort = 0x20;             // port not a number from 1 to 65535 (Port 0)

// The right to assign a record's URL fields (Service, Server, Port,
// OldPath). A queue indexes its records by their URL, so those fields must
// not change under it: only the parser, which fills a record before any
// queue holds it, and the queue itself, which re-indexes what it changes,
// can make the key.
struct UrlRecord;

class UrlFieldKey {
    constexpr UrlFieldKey() = default;
    friend class LinkQueue;
    friend class UrlParser;
    friend void composeUrl(UrlRecord* record, Text<354>& out);  // gives a scheme-less record "http:"
    friend struct UrlRecordTestAccess;  // tests build records field by field
};

// A URL text field: read like the Text it holds, assigned only with the key.
template <std::size_t N>
class UrlTextField {
public:
    UrlTextField() = default;
    UrlTextField(const UrlTextField&) = delete;
    UrlTextField& operator=(const UrlTextField&) = delete;

    const Text<N>& get() const { return value_; }
    // Counts as a change of the field, whether or not the text is then written.
    Text<N>& edit(UrlFieldKey)
    {
        ++changes_;
        return value_;
    }
    std::uint32_t changes() const { return changes_; }

    operator std::string_view() const { return value_; }  // NOLINT: read like the text
    const std::string& str() const { return value_.str(); }
    std::string_view view() const { return value_.view(); }
    const char* c_str() const { return value_.c_str(); }
    bool empty() const { return value_.empty(); }
    std::size_t size() const { return value_.size(); }
    char back() const { return value_.back(); }
    char operator[](std::size_t i) const { return value_[i]; }
    friend bool operator==(const UrlTextField& a, std::string_view b) { return a.view() == b; }

private:
    Text<N> value_;
    std::uint32_t changes_ = 0;
};

// The port: read like the number, assigned only with the key.
class UrlPortField {
public:
    UrlPortField() = default;
    UrlPortField(const UrlPortField&) = delete;
    UrlPortField& operator=(const UrlPortField&) = delete;

    operator std::int32_t() const { return value_; }  // NOLINT: read like the number
    std::int32_t get() const { return value_; }
    std::int32_t& edit(UrlFieldKey)
    {
        ++changes_;
        return value_;
    }
    std::uint32_t changes() const { return changes_; }

private:
    std::int32_t value_ = 80;
    std::uint32_t changes_ = 0;
};

// A text that the records found in one document share: the referrer's URL
// and local file are the same for all of them, so they hold one Text
// between them. Assigning makes a text of its own; copying shares it.
template <std::size_t N>
class SharedText {
public:
    SharedText() = default;
    SharedText& operator=(std::string_view s)
    {
        value_ = std::make_shared<const Text<N>>(s);
        return *this;
    }

    void clear() { value_.reset(); }
    const std::string& str() const
    {
        static const std::string none;
        return value_ ? value_->str() : none;
    }
    std::string_view view() const { return str(); }
    operator std::string_view() const { return str(); }  // NOLINT: read like the text
    const char* c_str() const { return str().c_str(); }
    bool empty() const { return !value_ || value_->empty(); }
    std::size_t size() const { return value_ ? value_->size() : 0; }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

private:
    std::shared_ptr<const Text<N>> value_;
};

// How the reading of the last answer went, beyond its bytes: what a save
// must know before it lets the answer take the place of a copy. The clock
// fields belong to the reader (http/): the answer's deadline, and the time
// and count of the bytes since which the receive time-out runs.
// Where the body of an answer ends, as its headers tell it: at the server's
// close (HTTP/1.0, and whatever the headers leave open), after
// Content-Length bytes, at the last chunk of a chunked body, or at once
// (the answer to HEAD, a 1xx, 204 or 304).
enum class BodyFraming : std::uint8_t { UntilClose, Length, Chunked, None };

struct AnswerState {
    bool statusLine = false;    // the first line was an HTTP status line
    bool headersEnded = false;  // the empty line that ends the header block came
    bool ended = false;         // the server closed its side after the answer
    bool bodyEnded = false;     // the body came whole where its framing ends it
    bool reusable = false;      // the server keeps the connection for another request
    bool keptConnection = false; // the request went on a connection kept from an earlier answer
    bool headOnly = false;      // the request was a HEAD: no body comes
    bool anyByte = false;       // something of the answer came
    BodyFraming framing = BodyFraming::UntilClose;
    long bodyStart = -1;        // where the body begins in BodyFile, once the head is read
    bool timedOut = false;      // a wait for the server ran out, or the exchange's time did
    bool tooLarge = false;      // the headers or the body passed their bound
    long deadline = 0;          // monotonic milliseconds; 0: none
    long markedAt = 0;          // when the receive time-out last began
    long sinceMark = 0;         // bytes received since
};

struct UrlRecord {
    UrlPortField Port;
    platform::Descriptor Socket;   // the open connection, if any
private:
    // The URL fields' count of edits when url_ was composed; beside Socket,
    // in the room its alignment leaves.
    mutable std::uint32_t urlStamp_ = 0;
public:
    platform::FileHandle BodyFile; // raw response of the last request, if any
    platform::TlsSessionPtr Tls;   // the TLS session on Socket, for an https URL
    UrlTextField<65> Server;
    UrlTextField<256> OldPath;
    Text<256> NewFile;
    Text<256> NewPath;
    // The fingerprint of the URL, NewFile, NewPath and naming epoch when the
    // names were last known to be those the URL is given; 0 when never.
    std::uint64_t NamesFormed = 0;
    SharedText<256> Referer;      // the URL of the document it was found in
    SharedText<256> RefererPath;  // that document's local file
    std::unique_ptr<UrlRecord> Next;  // next record of the same queue
    Text<80> Content;
    UrlTextField<20> Service;
    std::uint8_t Flags = 0;
    // Queued as a stylesheet: its body is read for its references even when
    // nothing is stored, so it is fetched whole.
    bool Stylesheet = false;
    std::int32_t Depth = 0;
    const std::string* Credentials = nullptr;  // the realm's stored text; not owned
    std::time_t Time = 0;
    std::time_t OldTime = 0;
    std::int32_t Length = -1;          // bytes received, held at 2147483647
    std::int32_t Status = 400;
    std::int64_t ContentLength = -1;   // body length the server announced; -1 when none
    AnswerState Answer;

    // The record's URL as composeUrl writes it (scheme, "//", host, the port
    // when not the scheme's default, the remote path), composed once and kept
    // until one of the URL fields is edited: every edit counts, so a kept
    // text never outlives the fields it was made of. Parser, dispatch and
    // queue ask for it many times a link: composed each time, a mirror of
    // the benchmark's site runs 7 % more instructions (with the tables' last
    // finds, 4 % of its CPU time).
    const std::string& url() const
    {
        const std::uint32_t stamp = urlStamp();
        if (!url_ || stamp != urlStamp_) {
            // Out of url_ while it is composed: a compose cut short leaves
            // no text that would pass for the URL.
            std::unique_ptr<std::string> text = url_ ? std::move(url_) : std::make_unique<std::string>();
            composeInto(*text);
            url_ = std::move(text);
            urlStamp_ = stamp;
        }
        return *url_;
    }

    // The URL as url() gives it, without keeping it: the kept text when
    // there is one, else composed into scratch. A queued record keeps no
    // URL of its own, since thousands of them wait at a time.
    std::string_view urlInto(std::string& scratch) const
    {
        if (url_ && urlStamp() == urlStamp_) return *url_;
        composeInto(scratch);
        return scratch;
    }
    // True when url() would give text; composes nothing.
    bool urlIs(std::string_view text) const;  // url/services.cpp
    // Hands back the room of the kept URL; the next url() composes it anew.
    void dropKeptUrl()
    {
        url_.reset();
    }

    bool newServer() const { return (Flags & kNewServer) != 0; }
    // The body of the last exchange was cut short: the wait timed out, the
    // body file could not be written, the run was quit while receiving, or
    // fewer bytes came than the Content-Length header announced.
    bool transferIncomplete() const { return (Flags & kTransferIncomplete) != 0; }

    UrlRecord() = default;
    UrlRecord(const UrlRecord&) = delete;
    UrlRecord(UrlRecord&&) = delete;
    UrlRecord& operator=(const UrlRecord&) = delete;
    // Unlinks the rest of the chain one record at a time, so that dropping a
    // queue of any length cannot exhaust the stack.
    ~UrlRecord()
    {
        for (std::unique_ptr<UrlRecord> rest = std::move(Next); rest;) rest = std::move(rest->Next);
    }

private:
    std::uint32_t urlStamp() const
    {
        return Service.changes() + Server.changes() + Port.changes() + OldPath.changes();
    }
    void composeInto(std::string& out) const;  // url/services.cpp

    friend class LinkQueue;
    std::uint64_t queueSequence_ = 0;  // its place in the queue that holds it

    // Held apart from the record, so that a queued record, which keeps no
    // URL, does not carry the room of one.
    mutable std::unique_ptr<std::string> url_;
};

using UrlRecordPtr = std::unique_ptr<UrlRecord>;

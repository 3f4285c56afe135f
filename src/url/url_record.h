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

#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/text.h"

inline constexpr std::uint8_t kNewServer = 0x01;          // host not yet in the server file
inline constexpr std::uint8_t kTransferIncomplete = 0x02;  // the last body did not arrive whole
inline constexpr std::uint8_t kHostUnusable = 0x04;        // host name too long for its field

struct UrlRecord {
    std::int32_t Port = 80;
    platform::Descriptor Socket;   // the open connection, if any
    platform::FileHandle BodyFile; // raw response of the last request, if any
    Text<65> Server;
    Text<256> OldPath;
    Text<256> NewFile;
    Text<256> NewPath;
    Text<256> Referer;
    Text<256> RefererPath;
    std::int32_t Depth = 0;
    std::unique_ptr<UrlRecord> Next;  // next record of the same queue
    Text<80> Content;
    Text<20> Service;
    std::uint8_t Flags = 0;
    const std::string* Credentials = nullptr;  // the realm's stored text; not owned
    std::time_t Time = 0;
    std::time_t OldTime = 0;
    std::int32_t Length = -1;          // bytes received, held at 2147483647
    std::int64_t ContentLength = -1;   // body length the server announced; -1 when none
    std::int32_t Status = 400;

    bool newServer() const { return (Flags & kNewServer) != 0; }
    // The body of the last exchange was cut short: the wait timed out, the
    // body file could not be written, the run was quit while receiving, or
    // fewer bytes came than the Content-Length header announced.
    bool transferIncomplete() const { return (Flags & kTransferIncomplete) != 0; }

    UrlRecord() = default;
    UrlRecord(const UrlRecord&) = delete;
    UrlRecord& operator=(const UrlRecord&) = delete;
    // Unlinks the rest of the chain one record at a time, so that dropping a
    // queue of any length cannot exhaust the stack.
    ~UrlRecord()
    {
        for (std::unique_ptr<UrlRecord> rest = std::move(Next); rest;) rest = std::move(rest->Next);
    }
};

using UrlRecordPtr = std::unique_ptr<UrlRecord>;

#pragma once
// The three link queues: every URL accepted for processing and not yet
// finished, in first-in first-out order per kind of reference. The head of the
// HypertextQueue is the current document (the referrer and base of every link
// found). A queue owns its records; front() and each record's Next walk it in
// order. Counts and a URL index are kept beside each chain, so appending,
// counting and the duplicate search never walk the queue.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "parse/link_sink.h"  // the link kinds
#include "platform/hash_slots.h"
#include "url/url_record.h"

class LinkQueue {
public:
    LinkQueue() = default;
    LinkQueue(const LinkQueue&) = delete;
    LinkQueue& operator=(const LinkQueue&) = delete;

    UrlRecord* front() const { return head_.get(); }
    bool empty() const { return head_ == nullptr; }
    std::size_t size() const { return count_; }
    // Records whose Depth is depth.
    std::size_t countAtDepth(std::int32_t depth) const;

    // Links record in at the tail. Its URL fields (Service, Server, Port,
    // OldPath) can only be changed through the queue, which keeps its index
    // true; its Depth must not change while it is queued.
    void append(UrlRecordPtr record);
    // Unlinks the head and hands it over; null when the queue is empty.
    UrlRecordPtr popFront();
    // Releases every record.
    void clear();

    // The first record in queue order whose composed URL equals url, or
    // differs from it only by one trailing "/" on either side; null if none.
    // except is never the one found.
    UrlRecord* findDuplicate(std::string_view url, const UrlRecord* except = nullptr) const;
    // Gives a queued record a new remote path and keeps the index true.
    void changeOldPath(UrlRecord& record, std::string_view oldPath);
    // Turns a queued record that brought nothing into its directory form:
    // "/" after its path, "/" and index after its local names.
    void retryAsDirectory(UrlRecord& record, std::string_view index);
private:
    // An open-addressing index of the queued records by the hash of their
    // URL: one slot of 16 bytes per record instead of a node, and no URL
    // kept per record; the rare slot whose hash matches has its record's URL
    // composed to be sure.
    using Slots = platform::HashSlots<UrlRecord>;
    using Slot = Slots::Slot;
    static std::uint64_t hashOf(std::string_view url);
    // The slot of record, found by its URL as it is indexed; null when the
    // record is not in this queue.
    Slot* slotOf(const UrlRecord& record);
    void index(UrlRecord& record);
    void unindex(Slot* slot);

    UrlRecordPtr head_;
    UrlRecord* tail_ = nullptr;
    std::size_t count_ = 0;
    std::uint64_t nextSequence_ = 0;
    std::map<std::int32_t, std::size_t> depthCounts_;
    Slots slots_;
    // The URL with one "/" more that findDuplicate also asks for: the
    // queue's own room, not a string made for every link.
    mutable std::string withSlash_;
};

extern LinkQueue HypertextQueue;
extern LinkQueue ImageQueue;
extern LinkQueue MapQueue;

// The queue of a link kind (1, 5, 6 hypertext; 2 image and 7, 8 requisites;
// 3 map), or null.
LinkQueue* queueForKind(int kind);
// The current document: the HypertextQueue head, or null.
inline UrlRecord* currentDocument() { return HypertextQueue.front(); }

// Appends record at the tail of queue.
void append(LinkQueue& queue, UrlRecordPtr record);
// Releases the head of the kind's queue. 0, also when that queue is empty;
// -1 (and nothing done) for a kind without queue.
int releaseHead(int kind);
// Passes the current depth and the queue counts to the status display.
void showQueueStatus();
// Forms the local names of every queued record afresh from the settings in
// force: records queued while the configuration was read (its `add` lines)
// follow the local path that validation settled.
void reformQueuedLocalNames();
// Empties all three queues (start of a test, end of a run).
void clearLinkQueues();

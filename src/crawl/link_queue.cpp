#include "crawl/link_queue.h"


#include "console/status.h"
#include "store/local_names.h"
#include "url/services.h"
#include "url/url_parser.h"

LinkQueue HypertextQueue;
LinkQueue ImageQueue;
LinkQueue MapQueue;

std::size_t LinkQueue::countAtDepth(std::int32_t depth) const
{
    auto it = depthCounts_.find(depth);
    return it == depthCounts_.end() ? 0 : it->second;
}

std::uint64_t LinkQueue::hashOf(std::string_view url)
{
    // The slot is chosen by the low bits, so every bit of the text's hash
    // must reach them.
    std::uint64_t hash = std::hash<std::string_view>{}(url);
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    return hash ^ (hash >> 33);
}

LinkQueue::Slot* LinkQueue::slotOf(const UrlRecord& record)
{
    if (slots_.empty()) return nullptr;
    std::string scratch;
    return slots_.probe(hashOf(record.urlInto(scratch)), [&](const Slot& s) { return s.record == &record; });
}

void LinkQueue::index(UrlRecord& record)
{
    // A record built without a scheme is given the one its URL is composed
    // with, so that no later composeUrl changes the text its hash was made of.
    if (record.Service.empty()) record.Service.edit(UrlFieldKey{}) = "http:";
    std::string scratch;
    slots_.place(Slot{hashOf(record.urlInto(scratch)), &record});
    record.dropKeptUrl();
    ++depthCounts_[record.Depth];
}

void LinkQueue::unindex(Slot* slot)
{
    if (auto it = depthCounts_.find(slot->record->Depth); it != depthCounts_.end() && --it->second == 0)
        depthCounts_.erase(it);
    slots_.erase(slot);
}

void LinkQueue::append(UrlRecordPtr record)
{
    if (!record) return;
    slots_.reserve(count_ + 1);
    record->Next.reset();
    UrlRecord* added = record.get();
    if (tail_)
        tail_->Next = std::move(record);
    else
        head_ = std::move(record);
    tail_ = added;
    ++count_;
    added->queueSequence_ = nextSequence_++;
    index(*added);
}

UrlRecordPtr LinkQueue::popFront()
{
    if (!head_) return nullptr;
    Slot* slot = slotOf(*head_);
    // A head whose URL was changed past the queue is found by its address,
    // so that no slot is left holding a released record.
    if (!slot) slot = slots_.slotHolding(head_.get());
    if (slot) unindex(slot);
    UrlRecordPtr old = std::move(head_);
    head_ = std::move(old->Next);
    if (!head_) tail_ = nullptr;
    --count_;
    return old;
}

void LinkQueue::clear()
{
    while (head_) popFront();
    nextSequence_ = 0;
    // An empty queue hands back its index too.
    slots_.clear();
}

UrlRecord* LinkQueue::findDuplicate(std::string_view url, const UrlRecord* except) const
{
    // The only URLs that count as equal to url: itself, url with one "/"
    // more, and url without its trailing "/".
    UrlRecord* best = nullptr;
    auto consider = [&](std::string_view key) {
        const std::uint64_t hash = hashOf(key);
        slots_.probe(hash, [&](const Slot& s) {
            UrlRecord* r = s.record;
            if (s.hash == hash && r != except && (!best || r->queueSequence_ < best->queueSequence_) && r->urlIs(key))
                best = r;
            return false;  // every record of the run is looked at
        });
    };
    consider(url);
    withSlash_.assign(url).push_back('/');
    consider(withSlash_);
    if (!url.empty() && url.back() == '/') consider(url.substr(0, url.size() - 1));
    return best;
}

void LinkQueue::changeOldPath(UrlRecord& record, std::string_view oldPath)
{
    // Out of the index under the old URL, back in under the new one, at the
    // same place in the queue.
    Slot* slot = slotOf(record);
    if (slot) unindex(slot);
    record.OldPath.edit(UrlFieldKey{}) = oldPath;
    if (slot) index(record);
}

void LinkQueue::retryAsDirectory(UrlRecord& record, std::string_view index)
{
    record.NewFile.append("/").append(index);
    record.NewPath.append("/").append(index);
    changeOldPath(record, record.OldPath.str() + "/");
}

LinkQueue* queueForKind(int kind)
{
    switch (kind) {
    case kLinkHypertext:
    case kLinkMapEntry:
    case kLinkOther:
        return &HypertextQueue;
    case kLinkImage:
    case kLinkRequisite:
    case kLinkStylesheet:
        return &ImageQueue;
    case kLinkMap:
        return &MapQueue;
    default:
        return nullptr;
    }
}

void append(LinkQueue& queue, UrlRecordPtr record) { queue.append(std::move(record)); }

int releaseHead(int kind)
{
    LinkQueue* queue = queueForKind(kind);
    if (!queue) return -1;
    // Dropping the record closes its connection and body file.
    queue->popFront();
    return 0;
}

void showQueueStatus()
{
    const UrlRecord* head = HypertextQueue.front();
    const std::int32_t depth = head ? head->Depth : 0;
    const long atLevel = static_cast<long>(HypertextQueue.countAtDepth(depth) + ImageQueue.size() +
                                           MapQueue.size());
    showDepthStatus(depth, atLevel, static_cast<long>(HypertextQueue.size()),
                    static_cast<long>(ImageQueue.size()), static_cast<long>(MapQueue.size()));
}

void reformQueuedLocalNames()
{
    for (LinkQueue* queue : {&HypertextQueue, &ImageQueue, &MapQueue})
        for (UrlRecord* record = queue->front(); record; record = record->Next.get()) formLocalNames(*record);
}

void clearLinkQueues()
{
    HypertextQueue.clear();
    ImageQueue.clear();
    MapQueue.clear();
}

#include "crawl/link_queue.h"


#include "console/status.h"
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

void LinkQueue::index(UrlRecord& record, std::uint64_t sequence)
{
    // A record built without a scheme is given the one its URL is composed
    // with, so that no later composeUrl changes the text its key reads.
    if (record.Service.empty()) record.Service.edit(UrlFieldKey{}) = "http:";
    const std::string_view url = record.url();
    byUrl_.emplace(url, Queued{sequence, &record});
    ++depthCounts_[record.Depth];
    placed_[&record] = Placement{sequence, record.Depth, url};
}

void LinkQueue::unindex(const UrlRecord& record)
{
    auto placed = placed_.find(&record);
    if (placed == placed_.end()) return;
    if (auto it = depthCounts_.find(placed->second.depth); it != depthCounts_.end() && --it->second == 0)
        depthCounts_.erase(it);
    auto [first, last] = byUrl_.equal_range(placed->second.url);
    for (auto it = first; it != last; ++it) {
        if (it->second.record == &record) {
            byUrl_.erase(it);
            break;
        }
    }
    placed_.erase(placed);
}

void LinkQueue::append(UrlRecordPtr record)
{
    if (!record) return;
    record->Next.reset();
    UrlRecord* added = record.get();
    if (tail_)
        tail_->Next = std::move(record);
    else
        head_ = std::move(record);
    tail_ = added;
    ++count_;
    index(*added, nextSequence_++);
}

UrlRecordPtr LinkQueue::popFront()
{
    if (!head_) return nullptr;
    UrlRecordPtr old = std::move(head_);
    head_ = std::move(old->Next);
    if (!head_) tail_ = nullptr;
    --count_;
    unindex(*old);
    return old;
}

void LinkQueue::clear()
{
    while (head_) popFront();
    nextSequence_ = 0;
}

UrlRecord* LinkQueue::findDuplicate(std::string_view url) const
{
    // The only URLs that count as equal to url: itself, url with one "/"
    // more, and url without its trailing "/".
    UrlRecord* best = nullptr;
    std::uint64_t bestSequence = 0;
    auto consider = [&](std::string_view key) {
        auto [first, last] = byUrl_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (!best || it->second.sequence < bestSequence) {
                best = it->second.record;
                bestSequence = it->second.sequence;
            }
        }
    };
    consider(url);
    // The "/" form is built in a buffer kept from search to search.
    static std::string withSlash;
    withSlash.assign(url).push_back('/');
    consider(withSlash);
    if (!url.empty() && url.back() == '/') consider(url.substr(0, url.size() - 1));
    return best;
}

void LinkQueue::changeOldPath(UrlRecord& record, std::string_view oldPath)
{
    record.OldPath.edit(UrlFieldKey{}) = oldPath;
    reindex(record);
}

void LinkQueue::retryAsDirectory(UrlRecord& record, std::string_view index)
{
    record.NewFile.append("/").append(index);
    record.NewPath.append("/").append(index);
    changeOldPath(record, record.OldPath.str() + "/");
}

void LinkQueue::reindex(UrlRecord& record)
{
    auto placed = placed_.find(&record);
    if (placed == placed_.end()) return;
    std::uint64_t sequence = placed->second.sequence;
    unindex(record);
    index(record, sequence);
}

LinkQueue* queueForKind(int kind)
{
    switch (kind) {
    case kLinkHypertext:
    case kLinkMapEntry:
    case kLinkOther:
        return &HypertextQueue;
    case kLinkImage:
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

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

std::uint64_t LinkQueue::hashOf(std::string_view url)
{
    // The slot is chosen by the low bits, so every bit of the text's hash
    // must reach them.
    std::uint64_t hash = std::hash<std::string_view>{}(url);
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    return hash ^ (hash >> 33);
}

void LinkQueue::place(const Slot& slot)
{
    std::size_t i = slot.hash & mask();
    while (slots_[i].record) i = (i + 1) & mask();
    slots_[i] = slot;
}

void LinkQueue::grow()
{
    if ((count_ + 1) * 4 <= slots_.size() * 3) return;
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old)
        if (s.record) place(s);
}

LinkQueue::Slot* LinkQueue::slotOf(const UrlRecord& record)
{
    if (slots_.empty()) return nullptr;
    static std::string scratch;
    const std::uint64_t hash = hashOf(record.urlInto(scratch));
    for (std::size_t i = hash & mask(); slots_[i].record; i = (i + 1) & mask())
        if (slots_[i].record == &record) return &slots_[i];
    return nullptr;
}

void LinkQueue::index(UrlRecord& record)
{
    // A record built without a scheme is given the one its URL is composed
    // with, so that no later composeUrl changes the text its hash was made of.
    if (record.Service.empty()) record.Service.edit(UrlFieldKey{}) = "http:";
    static std::string scratch;
    place(Slot{hashOf(record.urlInto(scratch)), &record});
    record.dropKeptUrl();
    ++depthCounts_[record.Depth];
}

void LinkQueue::unindex(Slot* slot)
{
    if (auto it = depthCounts_.find(slot->record->Depth); it != depthCounts_.end() && --it->second == 0)
        depthCounts_.erase(it);
    // Backward-shift deletion keeps every probe run unbroken without markers.
    std::size_t hole = static_cast<std::size_t>(slot - slots_.data());
    for (std::size_t j = (hole + 1) & mask(); slots_[j].record; j = (j + 1) & mask()) {
        const std::size_t home = slots_[j].hash & mask();
        const bool staysPut = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (staysPut) continue;
        slots_[hole] = slots_[j];
        hole = j;
    }
    slots_[hole] = Slot{};
}

void LinkQueue::append(UrlRecordPtr record)
{
    if (!record) return;
    grow();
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
    for (std::size_t i = 0; !slot && i < slots_.size(); ++i)
        if (slots_[i].record == head_.get()) slot = &slots_[i];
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
    std::vector<Slot>().swap(slots_);
}

UrlRecord* LinkQueue::findDuplicate(std::string_view url) const
{
    // The only URLs that count as equal to url: itself, url with one "/"
    // more, and url without its trailing "/".
    UrlRecord* best = nullptr;
    auto consider = [&](std::string_view key) {
        if (slots_.empty()) return;
        const std::uint64_t hash = hashOf(key);
        for (std::size_t i = hash & mask(); slots_[i].record; i = (i + 1) & mask()) {
            UrlRecord* r = slots_[i].record;
            if (slots_[i].hash != hash || (best && r->queueSequence_ >= best->queueSequence_)) continue;
            if (r->urlIs(key)) best = r;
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

#include "restrict/keyed_table.h"

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <list>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/prompts.h"
#include "startup/shutdown.h"

namespace {

constexpr std::string_view kForbiddenText = "Server explicitly forbids this software.";
constexpr std::string_view kOutOfMemoryText = "Out of memory. System Aborting.";

char fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = fold(c);
    return out;
}

// The place of one character in the key order: "*" above everything, every
// other byte by its folded value read as signed.
int rank(char c)
{
    if (c == '*') return 256;
    return static_cast<signed char>(fold(c));
}

// Negative, zero or positive as a sorts below, equal to or above b.
int compareKeys(std::string_view a, std::string_view b)
{
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const int ra = rank(a[i]);
        const int rb = rank(b[i]);
        if (ra != rb) return ra < rb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool isPrefixIgnoringCase(std::string_view prefix, std::string_view text)
{
    return prefix.size() <= text.size() && equalIgnoringCase(prefix, text.substr(0, prefix.size()));
}

// Only the first "*" is a wildcard; the parts around it are matched at the two
// ends of the text independently, so they may overlap ("ab*bc" matches "abc").
bool wildcardMatches(std::string_view pattern, std::string_view text)
{
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) return equalIgnoringCase(pattern, text);
    const std::string_view head = pattern.substr(0, star);
    const std::string_view tail = pattern.substr(star + 1);
    if (text.size() < head.size() || text.size() < tail.size()) return false;
    return equalIgnoringCase(head, text.substr(0, head.size())) &&
           equalIgnoringCase(tail, text.substr(text.size() - tail.size()));
}

// Orders texts greatest first, as the lists stand.
struct KeyAbove {
    bool operator()(std::string_view a, std::string_view b) const { return compareKeys(a, b) > 0; }
};

// A hash that ignores ASCII case, so the indexes can refer to the stored
// texts themselves instead of folded copies.
struct FoldHash {
    std::size_t operator()(std::string_view text) const
    {
        constexpr std::size_t kStackFold = 512;
        if (text.size() > kStackFold) return std::hash<std::string>()(folded(text));
        std::array<char, kStackFold> buffer;
        for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = fold(text[i]);
        return std::hash<std::string_view>()(std::string_view(buffer.data(), text.size()));
    }
};

struct Stored {
    TableEntry entry;
    std::uint64_t seq = 0;  // insertion order; newer entries of one key come first
};
using EntryList = std::list<Stored>;
using EntryIt = EntryList::iterator;

// An open-addressing hash index over the list's entries, by Key or by text()
// ignoring case: a find costs one short probe run and no allocation however
// large the table grows. In the key index a slot stands for all entries of
// one key, which stand together in the list, newest first; in the text index
// every entry has a slot of its own.
class FlatIndex {
public:
    struct Slot {
        EntryIt first{};
        std::uint32_t hash = 0;   // the low half of the text's hash
        std::uint32_t count = 0;  // 0: the slot is free
    };

    explicit FlatIndex(bool byText) : byText_(byText) {}

    // The first slot of text's probe run for which accept(slot) holds among
    // those whose text equals text ignoring case; null when none does.
    template <class Accept>
    Slot* find(std::string_view text, Accept accept)
    {
        if (slots_.empty()) return nullptr;
        const std::uint32_t hash = hashOf(text);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (s.count == 0) return nullptr;
            if (s.hash == hash && equalIgnoringCase(textOf(s), text) && accept(s)) return &s;
        }
    }
    Slot* find(std::string_view text)
    {
        return find(text, [](const Slot&) { return true; });
    }
    // Room for one more slot; the only step that allocates, so it comes
    // before anything changes. Invalidates Slot pointers.
    void reserveOneMore() { reserve(used_ + 1); }
    void reserve(std::size_t count)
    {
        if (count * 2 <= slots_.size()) return;
        std::size_t size = slots_.empty() ? 16 : slots_.size() * 2;
        while (size < count * 2) size *= 2;
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.count != 0) place(s);
    }
    // reserveOneMore must come first.
    void insert(EntryIt first)
    {
        place(Slot{first, hashOf(textOf(first)), 1});
        ++used_;
    }
    void erase(Slot* slot)
    {
        // Backward-shift deletion keeps every probe run unbroken without markers.
        std::size_t hole = static_cast<std::size_t>(slot - slots_.data());
        for (std::size_t j = (hole + 1) & mask(); slots_[j].count != 0; j = (j + 1) & mask()) {
            const std::size_t home = slots_[j].hash & mask();
            const bool staysPut = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (staysPut) continue;
            slots_[hole] = slots_[j];
            hole = j;
        }
        slots_[hole] = Slot{};
        --used_;
    }

private:
    static std::uint32_t hashOf(std::string_view text) { return static_cast<std::uint32_t>(FoldHash()(text)); }
    std::size_t mask() const { return slots_.size() - 1; }
    const std::string& textOf(EntryIt it) const { return byText_ ? it->entry.text() : it->entry.Key; }
    const std::string& textOf(const Slot& s) const { return textOf(s.first); }
    void place(const Slot& s)
    {
        std::size_t i = s.hash & mask();
        while (slots_[i].count != 0) i = (i + 1) & mask();
        slots_[i] = s;
    }

    bool byText_;
    std::vector<Slot> slots_;  // a power of two in size, at most half full
    std::size_t used_ = 0;
};

struct Table {
    EntryList list;  // the truth: list order is the order of every answer
    FlatIndex byKey{false};
    // The keys in list order, as views of each key's oldest entry, which is
    // only ever removed as the last of its key.
    std::set<std::string_view, KeyAbove> order;
    // Built by the first find by alias, so tables never searched that way do
    // not pay for it.
    FlatIndex byText{true};
    bool textIndexed = false;
    // Removed entries, kept until the table is cleared so that every text
    // handed out by tableText stays readable.
    EntryList removed;
    std::uint64_t nextSeq = 0;
};

std::array<Table, kTableCount> tables;

Table* tableFor(int table)
{
    if (table < 0 || table >= kTableCount) return nullptr;
    return &tables[static_cast<std::size_t>(table)];
}

// True when a stands before b in list order.
bool standsBefore(const Stored& a, const Stored& b)
{
    const int order = compareKeys(a.entry.Key, b.entry.Key);
    return order != 0 ? order > 0 : a.seq > b.seq;
}

void unindexText(Table& t, EntryIt it)
{
    if (!t.textIndexed) return;
    if (FlatIndex::Slot* s = t.byText.find(it->entry.text(), [it](const FlatIndex::Slot& s) { return s.first == it; }))
        t.byText.erase(s);
}

void indexAllTexts(Table& t)
{
    if (t.textIndexed) return;
    t.byText.reserve(t.list.size());
    for (EntryIt it = t.list.begin(); it != t.list.end(); ++it) t.byText.insert(it);
    t.textIndexed = true;
}

[[noreturn]] void outOfMemory()
{
    messageBox(kOutOfMemoryText, kError);
    shutdown(-1);
}

const TableEntry* findRule(const Table& t, std::string_view url)
{
    // Longer texts sort before their prefixes, so the first prefix met is the
    // most specific rule; "*" patterns sort ahead of what they could shadow.
    for (const Stored& s : t.list) {
        const std::string& key = s.entry.Key;
        if (wildcardMatches(key, url) || isPrefixIgnoringCase(key, url)) return &s.entry;
    }
    return nullptr;
}

const Stored* findByKey(Table& t, std::string_view text, bool exact)
{
    const FlatIndex::Slot* group = t.byKey.find(text);
    if (!group) return nullptr;
    EntryIt it = group->first;
    for (std::size_t i = 0; i < group->count; ++i, ++it)
        if (!exact || it->entry.Key == text) return &*it;
    return nullptr;
}

const Stored* findByAlias(Table& t, std::string_view text, bool exact)
{
    indexAllTexts(t);
    const Stored* best = nullptr;
    // Every entry whose text matches is a candidate; the first in list order wins.
    t.byText.find(text, [&](const FlatIndex::Slot& s) {
        if ((!exact || s.first->entry.text() == text) && (!best || standsBefore(*s.first, *best))) best = &*s.first;
        return false;
    });
    return best;
}

void addEntry(Table& t, int table, std::string_view key, std::string_view alias, int code)
{
    // E of the insertion walk: the first entry whose key does not sort above
    // the new key, that is the newest entry of the first such key.
    const auto place = t.order.lower_bound(key);
    FlatIndex::Slot* e = place == t.order.end() ? nullptr : t.byKey.find(*place);
    const bool sameKey = e && equalIgnoringCase(*place, key);

    if (table == RestrictionList && e) {
        const TableEntry& rule = e->first->entry;
        if (rule.Code == Forbid && isPrefixIgnoringCase(rule.Key, key)) {
            messageBox(kForbiddenText, kWarning);
            return;
        }
    }
    if (sameKey && table == RestrictionList) {
        e->first->entry.Code = code;
        return;
    }
    if (sameKey && table == RealmTable) {
        // The credentials change in place, so a record holding them sends the
        // new ones. A realm stored without an Alias keeps its Key, which is the
        // very text its holders were given.
        const EntryIt it = e->first;
        std::string credentials(alias);
        if (t.textIndexed) t.byText.reserveOneMore();
        unindexText(t, it);
        if (it->entry.Alias)
            it->entry.Alias->swap(credentials);
        else
            it->entry.Alias.emplace(std::move(credentials));
        it->entry.Code = code;
        if (t.textIndexed) t.byText.insert(it);
        return;
    }

    // Everything that allocates comes before the first change to the table.
    EntryList fresh;
    Stored& s = fresh.emplace_back();
    s.entry.Key.assign(key);
    if (alias != key) s.entry.Alias.emplace(alias);
    s.entry.Code = code;
    const EntryIt it = fresh.begin();
    const EntryIt before = e ? e->first : t.list.end();
    if (t.textIndexed) t.byText.reserveOneMore();
    if (sameKey) {
        e->first = it;
        ++e->count;
    } else {
        t.byKey.reserveOneMore();
        t.order.emplace_hint(place, it->entry.Key);
        t.byKey.insert(it);
    }
    if (t.textIndexed) t.byText.insert(it);
    s.seq = t.nextSeq++;
    t.list.splice(before, fresh, it);
}

void removeEntry(Table& t, EntryIt it)
{
    if (FlatIndex::Slot* group = t.byKey.find(it->entry.Key)) {
        if (group->count <= 1) {
            t.order.erase(it->entry.Key);
            t.byKey.erase(group);
        } else {
            if (group->first == it) group->first = std::next(it);
            --group->count;
        }
    }
    unindexText(t, it);
    t.removed.splice(t.removed.end(), t.list, it);
}

}  // namespace

void tableAdd(int table, std::string_view key, std::string_view alias, int code)
{
    Table* t = tableFor(table);
    if (!t) return;
    try {
        addEntry(*t, table, key, alias, code);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
}

const TableEntry* tableFind(int table, std::string_view text, bool byAlias)
{
    Table* t = tableFor(table);
    if (!t) return nullptr;
    if (table == RestrictionList) return findRule(*t, text);
    const bool exact = table == RealmTable;
    try {
        const Stored* found = byAlias ? findByAlias(*t, text, exact) : findByKey(*t, text, exact);
        return found ? &found->entry : nullptr;
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
}

int tableLookup(int table, std::string_view text, bool byAlias, std::string* out)
{
    const TableEntry* e = tableFind(table, text, byAlias);
    if (!e) return 0;
    if (out) *out = e->text();
    return e->Code;
}

const std::string* tableText(int table, std::string_view text)
{
    const TableEntry* e = tableFind(table, text, false);
    return e ? &e->text() : nullptr;
}

bool tableRemove(int table, std::string_view key, bool protect)
{
    Table* t = tableFor(table);
    if (!t) return false;
    const FlatIndex::Slot* group = t->byKey.find(key);
    if (!group) return false;
    const EntryIt it = group->first;
    if (protect && table == RestrictionList && it->entry.Code == Forbid) {
        messageBox(kForbiddenText, kWarning);
        return false;
    }
    removeEntry(*t, it);
    return true;
}

bool tableEntryAt(int table, long index, std::string* key, std::string* alias, int* code)
{
    const Table* t = tableFor(table);
    if (!t || t->list.empty()) return false;
    if (index < 0) index = 0;
    if (static_cast<std::size_t>(index) >= t->list.size()) return false;
    const TableEntry& e = std::next(t->list.begin(), index)->entry;
    if (key) *key = e.Key;
    if (alias) *alias = e.Alias ? *e.Alias : std::string();
    if (code) *code = e.Code;
    return true;
}

std::size_t tableSize(int table)
{
    const Table* t = tableFor(table);
    return t ? t->list.size() : 0;
}

void tableClear(int table)
{
    // A fresh table also hands back the indexes' memory, not only the entries.
    if (Table* t = tableFor(table)) *t = Table();
}

void tableClearAll()
{
    for (int table : {VisitedTable, HostTable, LocalNameTable, RestrictionList, RealmTable}) tableClear(table);
}

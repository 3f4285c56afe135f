#include "tables/keyed_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <new>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "console/prompts.h"
#include "platform/ascii.h"
#include "platform/hash_slots.h"
#include "platform/ending.h"

namespace {

constexpr std::string_view kForbiddenText = "Server explicitly forbids this software.";
constexpr std::string_view kOutOfMemoryText = "Out of memory. System Aborting.";

// The place of one character in the key order: "*" above everything, every
// other byte by its folded value read as signed.
int rank(char c)
{
    if (c == '*') return 256;
    return static_cast<signed char>(asciiLower(c));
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

// Only the first "*" is a wildcard; the parts around it are matched at the two
// ends of the text independently, so they may overlap ("ab*bc" matches "abc").
bool wildcardMatches(std::string_view pattern, std::string_view text)
{
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) return equalsIgnoringCase(pattern, text);
    const std::string_view head = pattern.substr(0, star);
    const std::string_view tail = pattern.substr(star + 1);
    if (text.size() < head.size() || text.size() < tail.size()) return false;
    return startsWithIgnoringCase(text, head) && equalsIgnoringCase(tail, text.substr(text.size() - tail.size()));
}

// The longest text foldedHash folds on the stack; URLs and local names are
// almost always shorter.
constexpr std::size_t kFoldRoom = 512;

// A hash that ignores ASCII case: texts equal but for case hash alike. The
// slot is chosen by the low bits, so every bit of the hash is mixed into them.
std::uint64_t foldedHash(std::string_view text)
{
    std::uint64_t hash;
    if (text.size() <= kFoldRoom) {
        char folded[kFoldRoom];
        std::transform(text.begin(), text.end(), folded, asciiLower);
        hash = std::hash<std::string_view>{}(std::string_view(folded, text.size()));
    } else {
        hash = std::hash<std::string>{}(asciiLowered(text));
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    return hash ^ (hash >> 33);
}

// An entry as the table keeps it, with the steps that fill and change it.
// Four billion insertions, the most its order can count, would need far
// more memory than a run can have.
class Entry : public TableEntry {
public:
    Entry(std::string_view key, std::string_view alias, int code, std::uint32_t seq)
    {
        texts_ = joined(key, alias, alias != key, {static_cast<std::uint32_t>(code), seq});
    }
    std::uint32_t seq() const { return field(kSeq); }
    void setCode(int code) { setField(kCode, static_cast<std::uint32_t>(code)); }

    // The block of this entry with alias as its second text, made before
    // anything changes; setTexts then gives it to the entry.
    std::unique_ptr<char[]> textsWith(std::string_view alias) const
    {
        return joined(key(), alias, true, {field(kCode), field(kSeq)});
    }
    void setTexts(std::unique_ptr<char[]> texts) { texts_ = std::move(texts); }

private:
    struct Place {
        std::uint32_t code;
        std::uint32_t seq;
    };
    void setField(Field f, std::uint32_t n) { std::memcpy(texts_.get() + f * sizeof n, &n, sizeof n); }

    static std::unique_ptr<char[]> joined(std::string_view key, std::string_view alias, bool withAlias, Place place)
    {
        if (!withAlias) alias = {};
        std::unique_ptr<char[]> texts = std::make_unique_for_overwrite<char[]>(kHeader + key.size() + alias.size());
        const std::uint32_t header[kFields] = {place.code, place.seq, static_cast<std::uint32_t>(key.size()),
                                               withAlias ? static_cast<std::uint32_t>(alias.size()) : kNoAlias};
        std::memcpy(texts.get(), header, kHeader);
        // copy_n rather than memcpy: an empty view may have no bytes at all.
        std::copy_n(key.data(), key.size(), texts.get() + kHeader);
        std::copy_n(alias.data(), alias.size(), texts.get() + kHeader + key.size());
        return texts;
    }
};

// One entry where its table keeps it; the indexes point at it. The key and
// seq place the entry and never change; the code and a realm's credentials
// change in place. The entries of one key (ignoring case) are chained from
// the newest, which the key index holds, to the oldest.
struct Stored {
    explicit Stored(Entry e) : entry(std::move(e)) {}

    mutable Entry entry;
    const Stored* older = nullptr;  // the next older entry of the same key
    mutable bool removed = false;  // set once, by removal

    std::string_view key() const { return entry.key(); }
    std::string_view text() const { return entry.text(); }
};

// List order: greatest key first, newest of equal keys first.
struct StandsBefore {
    bool operator()(const Stored& a, const Stored& b) const
    {
        const int order = compareKeys(a.key(), b.key());
        return order != 0 ? order > 0 : a.entry.seq() > b.entry.seq();
    }
};

// An open-addressing hash index over the entries, by Key or by text()
// ignoring case: a find costs one short probe run and no allocation however
// large the table grows. A slot holds the full hash, so a text that is not in
// the table costs the slot read alone, and a found one costs the slot and its
// entry. In the key index a slot stands for all entries of one key, which
// stand together in the list, newest first, and holds the newest one; in the
// text index every entry has a slot of its own.
class FlatIndex {
public:
    using Slot = platform::HashSlots<const Stored>::Slot;

    explicit FlatIndex(bool byText) : byText_(byText) {}

    // The first slot of text's probe run for which accept(slot) holds among
    // those whose text equals text ignoring case; null when none does.
    template <class Accept>
    Slot* find(std::string_view text, Accept accept)
    {
        const std::uint64_t hash = foldedHash(text);
        return slots_.probe(hash, [&](const Slot& s) {
            return s.hash == hash && equalsIgnoringCase(textOf(*s.record), text) && accept(s);
        });
    }
    Slot* find(std::string_view text)
    {
        return find(text, [](const Slot&) { return true; });
    }
    // Room for one more slot; the only step that allocates, so it comes
    // before anything changes. Invalidates Slot pointers. Up to three
    // quarters full: probe runs stay short, and a table of local names or
    // visited URLs, one of the largest holders of memory in a run, needs a
    // third fewer slots than at half.
    void reserveOneMore() { reserve(used_ + 1); }
    void reserve(std::size_t count) { slots_.reserve(count); }
    // reserveOneMore must come first.
    void insert(const Stored* record)
    {
        slots_.place(Slot{foldedHash(textOf(*record)), record});
        ++used_;
    }
    void erase(Slot* slot)
    {
        slots_.erase(slot);
        --used_;
    }

private:
    std::string_view textOf(const Stored& r) const { return byText_ ? r.text() : r.key(); }

    bool byText_;
    platform::HashSlots<const Stored> slots_;
    std::size_t used_ = 0;
};

// Whether a rule applies to url, as the walk in list order asks of each rule.
bool ruleMatches(std::string_view key, std::string_view url)
{
    return wildcardMatches(key, url) || startsWithIgnoringCase(url, key);
}

constexpr std::uint64_t kPrefixSeed = 0xcbf29ce484222325u;

// The hash of a text one byte longer, its letters folded, from the hash of
// the text without that byte: a verdict hashes every prefix of its URL in
// one pass instead of each prefix afresh.
std::uint64_t prefixStep(std::uint64_t hash, char c)
{
    return (hash ^ static_cast<unsigned char>(asciiLower(c))) * 0x100000001b3u;
}

// The slot of a prefix hash: every bit reaches the low ones that pick it.
std::uint64_t prefixSlot(std::uint64_t hash)
{
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    hash ^= hash >> 33;
    return hash ^ (hash >> 29);
}

std::uint64_t prefixHash(std::string_view text)
{
    std::uint64_t hash = kPrefixSeed;
    for (char c : text) hash = prefixStep(hash, c);
    return hash;
}

// The rules of the restriction list by what every URL they apply to must
// begin with (ignoring case): all of a plain rule, the part before the "*"
// of a pattern. A verdict then looks only at the rules anchored at some
// prefix of its URL, one probe for each length that some anchor has, so it
// costs the URL's length and not the number of rules; the walk in list
// order cost a microsecond a link at a hundred rules and a hundred at ten
// thousand. The answer stays the walk's: the first rule in list order that
// applies.
class RuleIndex {
public:
    // Room for one more rule; the only step that allocates, so it comes
    // before anything changes.
    void reserveFor(std::string_view key) { anchoredBy(key).reserveFor(anchorOf(key).size()); }
    // reserveFor(rule's key) must come first.
    void insert(const Stored* rule) { anchoredBy(rule->key()).insert(rule, anchorOf(rule->key())); }
    void erase(const Stored* rule) { anchoredBy(rule->key()).erase(rule, anchorOf(rule->key())); }

    const Stored* find(std::string_view url) const
    {
        // Plain rules that apply are all prefixes of url, so the longest one
        // stands first among them; each pattern anchored at a prefix may or
        // may not apply, and the first of those that do competes with it.
        if (plain_.empty() && patterns_.empty()) return nullptr;
        const Stored* plain = nullptr;
        const Stored* pattern = nullptr;
        const std::size_t reach = std::min(url.size(), std::max(plain_.longest(), patterns_.longest()));
        std::uint64_t hash = kPrefixSeed;
        for (std::size_t n = 0; n <= reach; ++n) {
            if (n > 0) hash = prefixStep(hash, url[n - 1]);
            const std::string_view prefix = url.substr(0, n);
            plain_.visit(prefix, hash, [&](const Stored* rule) {
                plain = rule;
                return true;
            });
            patterns_.visit(prefix, hash, [&](const Stored* rule) {
                if (ruleMatches(rule->key(), url) && (!pattern || StandsBefore{}(*rule, *pattern))) pattern = rule;
                return false;
            });
        }
        if (!plain || !pattern) return plain ? plain : pattern;
        return StandsBefore{}(*pattern, *plain) ? pattern : plain;
    }

private:
    static bool isPattern(std::string_view key) { return key.find('*') != std::string_view::npos; }
    static std::string_view anchorOf(std::string_view key) { return key.substr(0, key.find('*')); }

    // Rules by the hash of their anchors, and how many anchors there are of
    // each length, so that a verdict probes only at lengths some anchor has.
    class Anchored {
    public:
        // The length of the longest anchor, 0 when there is none.
        std::size_t longest() const { return counts_.empty() ? 0 : counts_.size() - 1; }
        bool empty() const { return used_ == 0; }

        void reserveFor(std::size_t length)
        {
            slots_.reserve(used_ + 1);
            if (counts_.size() <= length) counts_.resize(length + 1);
        }
        void insert(const Stored* rule, std::string_view anchor)
        {
            slots_.place({prefixSlot(prefixHash(anchor)), rule});
            ++counts_[anchor.size()];
            ++used_;
        }
        void erase(const Stored* rule, std::string_view anchor)
        {
            const std::uint64_t slot = prefixSlot(prefixHash(anchor));
            Slots::Slot* held = slots_.probe(slot, [rule](const Slots::Slot& s) { return s.record == rule; });
            if (!held) return;
            slots_.erase(held);
            --used_;
            --counts_[anchor.size()];
            while (!counts_.empty() && counts_.back() == 0) counts_.pop_back();
        }
        // Calls each(rule) for the rules anchored at prefix, whose prefix
        // hash is hash, until it returns true.
        template <class Each>
        void visit(std::string_view prefix, std::uint64_t hash, Each each) const
        {
            if (prefix.size() >= counts_.size() || counts_[prefix.size()] == 0) return;
            const std::uint64_t slot = prefixSlot(hash);
            slots_.probe(slot, [&](const Slots::Slot& s) {
                return s.hash == slot && equalsIgnoringCase(anchorOf(s.record->key()), prefix) && each(s.record);
            });
        }

    private:
        using Slots = platform::HashSlots<const Stored>;
        Slots slots_;
        std::vector<std::uint32_t> counts_;
        std::size_t used_ = 0;
    };

    Anchored& anchoredBy(std::string_view key) { return isPattern(key) ? patterns_ : plain_; }

    Anchored plain_;
    Anchored patterns_;
};

// Texts handed out by tableText, which promises a std::string that stays
// where it is; only the realm credentials a record holds need one, so only
// what is asked for is copied.
using HeldText = std::unordered_map<const TableEntry*, std::string>;

struct Table {
    // Every entry ever added, removed ones included, in the order of their
    // adding: their places never move, so the indexes and the texts handed
    // out by tableText stay valid until the table is cleared.
    std::deque<Stored> entries;
    std::size_t live = 0;  // entries not removed
    // The list order (the order of every listing, position and rule walk),
    // made when first asked for after a change. The tables of visited URLs
    // and local names, the largest of a run, are never listed, so they never
    // pay for an order: an add costs no walk down a tree.
    std::vector<const Stored*> order;
    bool orderKnown = false;
    FlatIndex byKey{false};
    // Built by the first find by alias, so tables never searched that way do
    // not pay for it.
    FlatIndex byText{true};
    bool textIndexed = false;
    std::uint32_t nextSeq = 0;
    HeldText held;
    std::vector<HeldText::node_type> retiredTexts;  // no longer the entry's text, still held
    // Forbid rules in the list (restriction list only), so that adds are
    // checked against them only when there are some.
    std::size_t forbidRules = 0;
    RuleIndex rules;  // restriction list only
    // The last two finds by key and their answers, until the table changes:
    // the links of a page mostly name one server or two (its own for its
    // images, another for its links out), which the parser classifies and
    // dispatch then asks about again. Without it a mirror of the benchmark's
    // site runs 5 % more instructions; with the URL a record keeps, 4 % of
    // its CPU time.
    struct LastFind {
        bool valid = false;
        std::string text;
        const Stored* found = nullptr;
    };
    std::array<LastFind, 2> last;
    std::size_t lastReplaced = 0;  // the one a new find replaces next
    void forgetLastFinds()
    {
        for (LastFind& find : last) find.valid = false;
    }
};

std::array<Table, kTableCount> tables;

Table* tableFor(int table)
{
    if (table < 0 || table >= kTableCount) return nullptr;
    return &tables[static_cast<std::size_t>(table)];
}

// True when a stands before b in list order.
bool standsBefore(const Stored& a, const Stored& b) { return StandsBefore{}(a, b); }

void unindexText(Table& t, const Stored& s)
{
    if (!t.textIndexed) return;
    const Stored* record = &s;
    if (FlatIndex::Slot* slot =
            t.byText.find(record->text(), [record](const FlatIndex::Slot& x) { return x.record == record; }))
        t.byText.erase(slot);
}

void indexAllTexts(Table& t)
{
    if (t.textIndexed) return;
    t.byText.reserve(t.live);
    for (const Stored& s : t.entries)
        if (!s.removed) t.byText.insert(&s);
    t.textIndexed = true;
}

[[noreturn]] void outOfMemory()
{
    messageBox(kOutOfMemoryText, kError);
    platform::endRun(-1);
}

// The entries in list order.
const std::vector<const Stored*>& inOrder(Table& t)
{
    if (t.orderKnown) return t.order;
    try {
        t.order.clear();
        t.order.reserve(t.live);
        for (const Stored& s : t.entries)
            if (!s.removed) t.order.push_back(&s);
        // Every entry has a seq of its own, so no two stand level.
        std::sort(t.order.begin(), t.order.end(),
                  [](const Stored* a, const Stored* b) { return StandsBefore{}(*a, *b); });
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    t.orderKnown = true;
    return t.order;
}

// True when a Forbid rule is a prefix of key ignoring case, key itself
// included. Every prefix is looked up, not only the rule next to key in the
// list: other rules may sort between key and the Forbid rule above it, and
// a rule slipped in beneath it would reopen what robots.txt closed.
bool forbiddenBeneath(Table& t, std::string_view key)
{
    if (t.forbidRules == 0) return false;
    for (std::size_t n = key.size(); n > 0; --n) {
        const FlatIndex::Slot* rule = t.byKey.find(key.substr(0, n));
        if (rule && rule->record->entry.code() == Forbid) return true;
    }
    return false;
}

// Longer texts sort before their prefixes, so the first rule in list order
// that applies is the most specific one; "*" patterns sort ahead of what
// they could shadow.
const TableEntry* findRule(const Table& t, std::string_view url)
{
    const Stored* rule = t.rules.find(url);
    return rule ? &rule->entry : nullptr;
}

// How a find compares texts that the folded index found equal ignoring case.
enum class Match {
    IgnoringCase,
    Exact,
    // A URL: its scheme and server ignoring case, as they name the same
    // place in any case; its path exactly, as "UP.html" and "up.html" are
    // two documents to a server whose files are.
    Url,
};

Match matchOf(int table)
{
    if (table == RealmTable || table == LocalNameTable) return Match::Exact;
    if (table == VisitedTable) return Match::Url;
    return Match::IgnoringCase;
}

// Where the path of a URL text starts: at the "/" after its server, at its
// end when it has none there, at 0 when it names no server ("//" after
// anything but a scheme).
std::size_t urlPathStart(std::string_view url)
{
    const std::size_t slashes = url.find("//");
    if (slashes == std::string_view::npos || url.substr(0, slashes).find('/') != std::string_view::npos) return 0;
    const std::size_t path = url.find('/', slashes + 2);
    return path == std::string_view::npos ? url.size() : path;
}

// a and b are equal ignoring case already: whether they match as m says.
bool sameText(Match m, std::string_view a, std::string_view b)
{
    if (m == Match::IgnoringCase) return true;
    // Letters are all that folding confuses, so both paths start alike.
    const std::size_t from = m == Match::Url ? urlPathStart(a) : 0;
    return a.substr(from) == b.substr(from);
}

const Stored* findByKey(Table& t, std::string_view text, Match match)
{
    const FlatIndex::Slot* group = t.byKey.find(text);
    if (!group) return nullptr;
    const Stored* newest = group->record;
    if (match == Match::IgnoringCase) return newest;
    for (const Stored* s = newest; s; s = s->older)
        if (sameText(match, s->key(), text)) return s;
    return nullptr;
}

const Stored* findByAlias(Table& t, std::string_view text, Match match)
{
    indexAllTexts(t);
    const Stored* best = nullptr;
    // Every entry whose text matches is a candidate; the first in list order wins.
    t.byText.find(text, [&](const FlatIndex::Slot& s) {
        const Stored* r = s.record;
        if (sameText(match, r->text(), text) && (!best || standsBefore(*r, *best))) best = r;
        return false;
    });
    return best;
}

const Stored* findStored(int table, std::string_view text, bool byAlias, Match match)
{
    Table* t = tableFor(table);
    if (!t) return nullptr;
    try {
        if (byAlias) return findByAlias(*t, text, match);
        // The finds kept are the table's own; one ignoring case in a table
        // that matches exactly asks the index.
        if (match != matchOf(table)) return findByKey(*t, text, match);
        for (const Table::LastFind& last : t->last)
            if (last.valid && last.text == text) return last.found;
        Table::LastFind& last = t->last[t->lastReplaced];
        t->lastReplaced = (t->lastReplaced + 1) % t->last.size();
        last.found = findByKey(*t, text, match);
        last.text.assign(text);
        last.valid = true;
        return last.found;
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
}

// A realm stored again: its credentials change in place, so a record
// holding them sends the new ones.
void renewRealm(Table& t, const Stored& s, std::string_view alias, int code)
{
    if (t.textIndexed) t.byText.reserveOneMore();
    const auto held = t.held.find(&s.entry);
    std::string credentials(alias);
    std::unique_ptr<char[]> renewed = s.entry.textsWith(alias);
    const bool hadAlias = s.entry.hasAlias();
    // A realm stored without an alias handed out its key, which stays
    // the text its holders were given; the texts handed out from now on
    // are the new credentials.
    std::vector<HeldText::node_type>& retired = t.retiredTexts;
    if (held != t.held.end() && !hadAlias) retired.reserve(retired.size() + 1);
    unindexText(t, s);
    s.entry.setTexts(std::move(renewed));
    if (held != t.held.end()) {
        if (hadAlias)
            held->second.swap(credentials);
        else
            retired.push_back(t.held.extract(held));
    }
    s.entry.setCode(code);
    if (t.textIndexed) t.byText.insert(&s);
}

// A new entry, the newest of its key (newer is the key's newest slot so far,
// null when the key is new).
void appendEntry(Table& t, int table, std::string_view key, std::string_view alias, int code, FlatIndex::Slot* newer)
{
    // Everything that allocates comes before the first change to the table;
    // the entries' own room comes last, as its growing is the change. The new
    // entry is the newest of its key, so the order places it before every
    // other entry of that key.
    Entry fresh(key, alias, code, t.nextSeq);
    if (t.textIndexed) t.byText.reserveOneMore();
    if (!newer) t.byKey.reserveOneMore();
    if (table == RestrictionList) t.rules.reserveFor(key);
    Stored& s = t.entries.emplace_back(std::move(fresh));
    ++t.nextSeq;
    ++t.live;
    t.orderKnown = false;
    if (newer) {
        s.older = newer->record;
        newer->record = &s;
    } else {
        t.byKey.insert(&s);
    }
    if (t.textIndexed) t.byText.insert(&s);
    if (table == RestrictionList) {
        t.rules.insert(&s);
        if (code == Forbid) ++t.forbidRules;
    }
}

void addEntry(Table& t, int table, std::string_view key, std::string_view alias, int code)
{
    t.forgetLastFinds();
    if (table == RestrictionList && forbiddenBeneath(t, key)) {
        messageBox(kForbiddenText, kWarning);
        return;
    }

    // The newest entry of the key, when the key (ignoring case) is there.
    FlatIndex::Slot* e = t.byKey.find(key);
    const bool sameKey = e != nullptr;

    if (sameKey && table == RestrictionList) {
        // Never a Forbid rule: that one is its own prefix and was refused.
        if (code == Forbid) ++t.forbidRules;
        e->record->entry.setCode(code);
        return;
    }
    // Realms are stored and found by their exact text: one that differs only
    // in case is another realm, or the answer to its prompt would be stored
    // where no find ever looks.
    if (const Stored* sameRealm = table == RealmTable ? findByKey(t, key, Match::Exact) : nullptr) {
        renewRealm(t, *sameRealm, alias, code);
        return;
    }
    appendEntry(t, table, key, alias, code, e);
}

void removeEntry(Table& t, FlatIndex::Slot* group)
{
    t.forgetLastFinds();
    const Stored& gone = *group->record;
    if (gone.older)
        group->record = gone.older;
    else
        t.byKey.erase(group);
    unindexText(t, gone);
    if (&t == &tables[RestrictionList]) {
        t.rules.erase(&gone);
        if (gone.entry.code() == Forbid) --t.forbidRules;
    }
    // The entry keeps its place, and its texts, until the table is cleared.
    gone.removed = true;
    --t.live;
    t.orderKnown = false;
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

bool ruleIsForbidden(std::string_view key) { return forbiddenBeneath(tables[RestrictionList], key); }

bool forbiddenUrl(std::string_view url)
{
    const Table& t = tables[RestrictionList];
    if (t.forbidRules == 0) return false;
    for (const Stored& s : t.entries)
        if (!s.removed && s.entry.code() == Forbid && startsWithIgnoringCase(url, s.key())) return true;
    return false;
}

const TableEntry* tableFind(int table, std::string_view text, bool byAlias)
{
    if (table == RestrictionList) return findRule(tables[RestrictionList], text);
    const Stored* found = findStored(table, text, byAlias, matchOf(table));
    return found ? &found->entry : nullptr;
}

const TableEntry* tableFindIgnoringCase(int table, std::string_view text, bool byAlias)
{
    if (table == RestrictionList) return findRule(tables[RestrictionList], text);
    const Stored* found = findStored(table, text, byAlias, Match::IgnoringCase);
    return found ? &found->entry : nullptr;
}

int tableLookup(int table, std::string_view text, bool byAlias, std::string* out)
{
    if (table == RestrictionList) {
        const TableEntry* rule = findRule(tables[RestrictionList], text);
        if (!rule) return 0;
        if (out) *out = rule->text();
        return rule->code();
    }
    const Stored* found = findStored(table, text, byAlias, matchOf(table));
    if (!found) return 0;
    if (out) out->assign(found->text());
    return found->entry.code();
}

const std::string* tableText(int table, std::string_view text)
{
    const TableEntry* e = tableFind(table, text, false);
    if (!e) return nullptr;
    try {
        const auto [held, made] = tables[static_cast<std::size_t>(table)].held.try_emplace(e);
        if (made) held->second.assign(e->text());
        return &held->second;
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
}

bool tableRemove(int table, std::string_view key, bool protect)
{
    Table* t = tableFor(table);
    if (!t) return false;
    FlatIndex::Slot* group = t->byKey.find(key);
    if (!group) return false;
    if (protect && table == RestrictionList && group->record->entry.code() == Forbid) {
        messageBox(kForbiddenText, kWarning);
        return false;
    }
    removeEntry(*t, group);
    return true;
}

bool tableEntryAt(int table, long index, std::string* key, std::string* alias, int* code)
{
    Table* t = tableFor(table);
    if (!t || t->live == 0) return false;
    if (index < 0) index = 0;
    if (static_cast<std::size_t>(index) >= t->live) return false;
    const TableEntry& e = inOrder(*t)[static_cast<std::size_t>(index)]->entry;
    if (key) key->assign(e.key());
    if (alias) alias->assign(e.alias());
    if (code) *code = e.code();
    return true;
}

std::size_t tableSize(int table)
{
    const Table* t = tableFor(table);
    return t ? t->live : 0;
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

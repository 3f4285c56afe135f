#pragma once
// The five keyed tables: known hosts, local names in use, visited URLs, the
// allow/deny/forbid rules and the realm credentials. Each is one ordered list
// (greatest key first in the key order below, newest of equal keys first)
// that every listing, every position and the rule walk follow; indexes beside
// it only make the finds fast and never change an answer.
//
// Key order: ASCII letters folded to lower case, bytes compared as signed,
// a proper prefix below the longer text, "*" above every other character.
// Host finds ignore case; local-name and realm finds are exact; a visited
// find matches a URL's scheme and server ignoring case and its path exactly
// (two paths that differ in case are two documents); a rule find returns
// the first rule in list order that wildcard-matches the URL or is a prefix
// of it (ignoring case), which is the most specific one.
// Table numbers outside 0-4 hold nothing: adds are dropped, finds find nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

inline constexpr int HostTable = 0;
inline constexpr int LocalNameTable = 1;
inline constexpr int VisitedTable = 2;
inline constexpr int RestrictionList = 3;
inline constexpr int RealmTable = 4;
inline constexpr int kTableCount = 5;

// HostTable codes.
inline constexpr int HostKnown = 1;
inline constexpr int HostUnresolved = 10;
// RestrictionList codes: Deny and Forbid restrict a URL, Allow does not.
inline constexpr int Deny = 1;
inline constexpr int Allow = 2;
inline constexpr int Forbid = 3;

// One entry: one block of its own size holds all of it (its code, its
// place in the order of insertion, the two sizes, the key, then the alias
// when there is one), so that a table of thousands of visited URLs or local
// names costs little beyond the texts themselves.
class TableEntry {
public:
    std::int32_t code() const { return static_cast<std::int32_t>(field(kCode)); }
    std::string_view key() const { return {texts_.get() + kHeader, field(kKeySize)}; }
    // The second text; none when it was byte-for-byte equal to the key on insertion.
    bool hasAlias() const { return field(kAliasSize) != kNoAlias; }
    std::string_view alias() const
    {
        return hasAlias() ? std::string_view(texts_.get() + kHeader + field(kKeySize), field(kAliasSize)) : "";
    }
    // The entry's text as handed out: the alias when present, else the key.
    std::string_view text() const
    {
        const std::uint32_t keySize = field(kKeySize);
        const std::uint32_t aliasSize = field(kAliasSize);
        const char* at = texts_.get() + kHeader;
        return aliasSize == kNoAlias ? std::string_view(at, keySize) : std::string_view(at + keySize, aliasSize);
    }

protected:
    // The header of the block: four 32-bit fields before the texts.
    enum Field { kCode, kSeq, kKeySize, kAliasSize, kFields };
    static constexpr std::size_t kHeader = kFields * sizeof(std::uint32_t);
    static constexpr std::uint32_t kNoAlias = 0xffffffffu;

    std::uint32_t field(Field f) const
    {
        std::uint32_t n;
        std::memcpy(&n, texts_.get() + f * sizeof n, sizeof n);
        return n;
    }

    std::unique_ptr<char[]> texts_;
};

// Inserts key, or updates it: a rule that exists (ignoring case) gets the new
// code; a realm that exists (its exact text) gets the new code and credentials;
// hosts, local names and visited URLs are inserted again before the older
// entry. Adding a rule beneath a Forbid rule (any Forbid rule that is a
// prefix of key ignoring case, key itself included) is refused with the
// Warning box "Server explicitly forbids this software.". Ends the run with
// status -1 after "Out of memory. System Aborting." when memory runs out.
void tableAdd(int table, std::string_view key, std::string_view alias, int code);

// True when tableAdd would refuse key as a rule beneath a Forbid rule.
bool ruleIsForbidden(std::string_view key);
// True when a Forbid rule is a prefix of url (ignoring case). A server's
// Forbid rules decide over any allow rule, however specific: one read
// before them (a configured allow line) or a pattern must not reopen what
// the server closed.
bool forbiddenUrl(std::string_view url);

// The first entry in list order whose key (or, with byAlias, whose text())
// equals text, or the rule that applies to the URL text; null when none. The
// entry stays valid until it is removed or its table is cleared.
const TableEntry* tableFind(int table, std::string_view text, bool byAlias);

// As tableFind, but every text compared ignoring case: whether a local name
// is taken on a file system that folds case.
const TableEntry* tableFindIgnoringCase(int table, std::string_view text, bool byAlias);

// The found entry's Code, 0 when nothing is found; the entry's text() is
// copied into *out when an entry is found and out is not null.
int tableLookup(int table, std::string_view text, bool byAlias, std::string* out);

// The found entry's text() by key, or null. The text keeps its place until
// its table is cleared, so URL records may hold it; when a realm's
// credentials are replaced, a holder of its alias reads the new ones.
const std::string* tableText(int table, std::string_view text);

// Removes the first entry whose key equals key ignoring case; true when one
// was removed. With protect set a Forbid rule is not removed: the Warning box
// "Server explicitly forbids this software." is shown and false returned.
bool tableRemove(int table, std::string_view key, bool protect);

// The entry at the 0-based position index in list order (index 0 or less is
// the first); false past the end. Fills *key, *alias (empty when the entry has
// none; alias may be null) and *code.
bool tableEntryAt(int table, long index, std::string* key, std::string* alias, int* code);

// The number of entries of a table (0 for a table number outside 0-4).
std::size_t tableSize(int table);

// Removes every entry, unprotected.
void tableClear(int table);
// Clears the tables in the order VisitedTable, HostTable, LocalNameTable,
// RestrictionList, RealmTable; once at shutdown.
void tableClearAll();

#pragma once
// An open-addressing index of records by a 64-bit hash of their key: one
// slot of a hash and a pointer per record, probed linearly in an array of a
// power of two in size, at most three quarters full, and emptied by
// backward-shift deletion, so no probe run is ever broken and no slot needs a
// deletion marker. The owner computes the hashes and tells which record of a
// probe run it wants.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

template <class Record>
class HashSlots {
public:
    struct Slot {
        std::uint64_t hash = 0;
        Record* record = nullptr;  // null: the slot is free
    };

    bool empty() const { return slots_.empty(); }

    // Room for count records; the only step that allocates, so it comes
    // before anything changes. Invalidates Slot pointers.
    void reserve(std::size_t count)
    {
        if (count * 4 <= slots_.size() * 3) return;
        std::size_t size = slots_.empty() ? 16 : slots_.size() * 2;
        while (size * 3 < count * 4) size *= 2;
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.record) place(s);
    }

    // Puts a record in; reserve must have made room for it.
    void place(const Slot& slot)
    {
        std::size_t i = slot.hash & mask();
        while (slots_[i].record) i = (i + 1) & mask();
        slots_[i] = slot;
    }

    // The first slot of hash's probe run for which wanted(slot) holds, or
    // null: every record with that hash is in the run.
    template <class Wanted>
    Slot* probe(std::uint64_t hash, Wanted wanted)
    {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = hash & mask(); slots_[i].record; i = (i + 1) & mask())
            if (wanted(slots_[i])) return &slots_[i];
        return nullptr;
    }
    template <class Wanted>
    const Slot* probe(std::uint64_t hash, Wanted wanted) const
    {
        return const_cast<HashSlots*>(this)->probe(hash, wanted);
    }

    // The slot holding record wherever it is, for a record whose hash is no
    // longer known.
    Slot* slotHolding(const Record* record)
    {
        for (Slot& s : slots_)
            if (s.record == record) return &s;
        return nullptr;
    }

    void erase(Slot* slot)
    {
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

    // Empties the index and hands back its memory.
    void clear() { std::vector<Slot>().swap(slots_); }

private:
    std::size_t mask() const { return slots_.size() - 1; }

    std::vector<Slot> slots_;
};

}  // namespace platform

#pragma once
// KeptRoom<T>: a working value (a string, a Text) that keeps its room from
// one use to the next, for code run for every link or tag found: the value is
// taken from a spare when the KeptRoom is made and given back when it goes.
// A use nested in another (a scan or parse started while one is under way)
// finds the spare taken and starts with a value of its own, so no two uses
// ever share one. What the value held before is left in it: a user that reads
// it before writing it must clear it first.

#include <utility>

template <class T>
class KeptRoom {
public:
    KeptRoom() : value(std::move(spare())) {}
    ~KeptRoom() { spare() = std::move(value); }
    KeptRoom(const KeptRoom&) = delete;
    KeptRoom& operator=(const KeptRoom&) = delete;

    T value;

private:
    static T& spare()
    {
        static T kept;
        return kept;
    }
};

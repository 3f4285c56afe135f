#pragma once
// Text<N>: a text field of N bytes in the classic layout, that is at most N-1
// characters. The width is part of the type, so no writer can overrun a field:
// every assignment and append cuts at the width. The characters live in a
// std::string, so a field costs memory for what it holds, not for its width.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

template <std::size_t N>
class Text {
    static_assert(N >= 1, "a text field holds at least its terminating byte");

public:
    static constexpr std::size_t capacity = N - 1;  // characters that fit

    Text() = default;
    Text(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
    Text& operator=(std::string_view s) { return assign(s); }

    // A field holding s, cut as assign cuts it; a text that fits is taken
    // over with its room rather than copied.
    static Text adopt(std::string&& s)
    {
        Text out;
        if (s.size() <= capacity && s.find('\0') == std::string::npos)
            out.data_ = std::move(s);
        else
            out.assign(s);
        return out;
    }

    // Stores s cut at the field width and at its first NUL (as the byte
    // field would end there).
    Text& assign(std::string_view s)
    {
        // clear + append rather than assign: same result, and it keeps GCC 12
        // from a false -Wrestrict alarm inside basic_string::_M_replace.
        const std::string_view kept = fit(s, capacity);
        const std::less_equal<const char*> atOrBefore;
        if (atOrBefore(data_.data(), kept.data()) && atOrBefore(kept.data(), data_.data() + data_.size())) {
            data_ = std::string(kept);  // a part of itself
        } else {
            data_.clear();
            data_.append(kept);
        }
        return *this;
    }
    // Appends s as far as the width allows.
    Text& append(std::string_view s)
    {
        data_.append(fit(s, capacity - data_.size()));
        return *this;
    }
    Text& operator+=(std::string_view s) { return append(s); }
    Text& push_back(char c) { return append(std::string_view(&c, 1)); }

    void clear() { data_.clear(); }
    // Cuts the text to at most n characters.
    void truncate(std::size_t n)
    {
        if (n < data_.size()) data_.resize(n);
    }

    const char* c_str() const { return data_.c_str(); }
    const std::string& str() const { return data_; }
    std::string_view view() const { return data_; }
    operator std::string_view() const { return data_; }  // NOLINT
    std::size_t size() const { return data_.size(); }
    std::size_t length() const { return data_.size(); }
    bool empty() const { return data_.empty(); }
    char operator[](std::size_t i) const { return data_[i]; }
    char back() const { return data_.back(); }
    char& at(std::size_t i) { return data_.at(i); }

    friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

private:
    static std::string_view fit(std::string_view s, std::size_t room)
    {
        if (auto nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
        return s.substr(0, room);
    }

    std::string data_;
};

// The hash of a text whatever holds it, for unordered containers keyed by
// std::string that are searched with a std::string_view (and std::equal_to<>),
// so that no search makes a string of its key.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

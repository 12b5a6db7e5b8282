/*
 * Builds one text line of at most N characters in a fixed array, with printf-like helpers for
 * right alignment, left alignment with cutting, integers and fixed-point numbers. Every helper
 * appends through put, which drops characters once N are held, so chained calls cut the line
 * rather than overrun it. view exposes the text until clear starts a new line.
 */
#pragma once

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

namespace obsforge {

// A text line of at most N characters composed in place, printf-style but without
// locale or allocation. Output that would pass the capacity is cut, never overrun.
template <size_t N>
class LineBuilder {
  public:
    std::string_view view() const { return std::string_view(data_.data(), size_); }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

    LineBuilder& put(char c) {
        if (size_ < N) data_[size_++] = c;
        return *this;
    }
    LineBuilder& fill(char c, size_t count) {
        while (count-- > 0) put(c);
        return *this;
    }
    LineBuilder& text(std::string_view s) {
        for (char c : s) put(c);
        return *this;
    }
    // "%<width>s".
    LineBuilder& right(std::string_view s, size_t width) {
        // Longer strings are not cut; they push past the width.
        if (s.size() < width) fill(' ', width - s.size());
        return text(s);
    }
    // "%-<width>s", cut to the width.
    LineBuilder& leftCut(std::string_view s, size_t width) {
        s = s.substr(0, width);
        text(s);
        return fill(' ', width - s.size());
    }
    // "%<width>.<digits>d" (digits 1 gives plain "%<width>d"); zeroPad gives "%0<width>d".
    LineBuilder& integer(long long value, size_t width, size_t digits = 1, bool zeroPad = false) {
        char buf[24];
        const bool negative = value < 0;
        // 0ULL minus the converted value gives the magnitude of any negative value without
        // overflow, the most negative long long included.
        unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                                : static_cast<unsigned long long>(value);
        auto r = std::to_chars(buf, buf + sizeof buf, magnitude);
        size_t length = static_cast<size_t>(r.ptr - buf);
        // The sign takes one column, for example -42 at width 5 gives digits 4 and "-0042".
        if (zeroPad) digits = width > (negative ? 1u : 0u) ? width - (negative ? 1u : 0u) : 1;
        const size_t zeros = digits > length ? digits - length : 0;
        const size_t total = length + zeros + (negative ? 1 : 0);
        // For example, integer(7, 4, 2) gives length 1, zeros 1, total 2 and "  07".
        if (total < width) fill(' ', width - total);
        if (negative) put('-');
        fill('0', zeros);
        return text(std::string_view(buf, length));
    }
    // "%<width>.<precision>f".
    LineBuilder& fixed(double value, size_t width, int precision) {
        char buf[352];
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
        // When to_chars cannot format the value, the field is filled with '*'.
        if (r.ec != std::errc()) return fill('*', width);
        return right(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), width);
    }

  private:
    std::array<char, N> data_{};
    size_t size_ = 0;
};

}  // namespace obsforge

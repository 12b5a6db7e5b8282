/*
 * Keeps a vector of half-open byte ranges sorted by start, disjoint, and with no two touching.
 * addRange merges a new range with every range it overlaps or abuts, totalBytes sums their
 * lengths, and clipRanges cuts them to a window and drops the empty pieces.
 */
#include <algorithm>

#include "tools/simulator/simulator.h"

namespace obsforge::simulator {

void addRange(std::vector<ByteRange>& ranges, ByteRange range) {
    if (range.end <= range.start) return;
    // First range that ends at or after the new one's start touches or follows it.
    auto first = std::lower_bound(ranges.begin(), ranges.end(), range.start,
                                  [](const ByteRange& r, int64_t start) { return r.end < start; });
    auto last = first;
    // Touching ends merge: adding [10,20) to [0,10) and [20,30) leaves a single [0,30).
    while (last != ranges.end() && last->start <= range.end) {
        range.start = std::min(range.start, last->start);
        range.end = std::max(range.end, last->end);
        ++last;
    }
    ranges.insert(ranges.erase(first, last), range);
}

int64_t totalBytes(const std::vector<ByteRange>& ranges) {
    int64_t total = 0;
    for (const ByteRange& r : ranges) total += r.end - r.start;
    return total;
}

std::vector<ByteRange> clipRanges(const std::vector<ByteRange>& ranges, ByteRange window) {
    std::vector<ByteRange> inside;
    for (const ByteRange& r : ranges) {
        const ByteRange part{std::max(r.start, window.start), std::min(r.end, window.end)};
        if (part.end > part.start) inside.push_back(part);
    }
    return inside;
}

}  // namespace obsforge::simulator

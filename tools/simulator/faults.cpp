/*
 * Turns fault options into a FaultPlan and drives the delivery of a log through it.
 * checkFaultOptions returns the first problem as text, or an empty string when the options are
 * valid. makeFaultPlan then sorts and deduplicates closes and stalls and merges drop and
 * corruption ranges. A sender loops over nextAction, carries out the returned action and reports
 * it with completeAction, which is where the DeliveryState cursors move. applyCorruption alters
 * each outgoing buffer in place.
 */
#include <algorithm>

#include "tools/simulator/simulator.h"

namespace obsforge::simulator {

namespace {

// Each call advances state by a fixed increment and scrambles it, so the same seed always yields
// the same close places.
uint64_t splitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string rangeText(const ByteRange& r) {
    return std::to_string(r.start) + "," + std::to_string(r.end);
}

}  // namespace

std::string checkFaultOptions(const FaultOptions& options, int64_t logSize) {
    const std::string size = " (the log has " + std::to_string(logSize) + " bytes)";
    for (int64_t offset : options.closeAt)
        if (offset < 0 || offset > logSize)
            return "--close-at " + std::to_string(offset) + " lies outside the log" + size;
    for (const Stall& stall : options.stalls) {
        if (stall.offset < 0 || stall.offset > logSize)
            return "--stall at " + std::to_string(stall.offset) + " lies outside the log" + size;
        if (stall.seconds < 0) return "--stall: the time must not be negative";
    }
    for (const auto& [name, ranges] :
         {std::pair{"--drop", &options.drops}, std::pair{"--corrupt", &options.corruptions}})
        for (const ByteRange& r : *ranges)
            if (r.start < 0 || r.end <= r.start || r.end > logSize)
                return std::string(name) + " " + rangeText(r) +
                       ": not a range START,END with START < END within the log" + size;
    if (options.closeAfterBytes < 0) return "--close-after must be positive";
    // Random closes fall on offsets 1 … logSize − 1, so only logSize − 1 distinct places exist; a
    // 5-byte log allows up to 4.
    if (options.randomCloses < 0 || (options.randomCloses > 0 && options.randomCloses >= logSize))
        return "--close-random " + std::to_string(options.randomCloses) +
               ": more closes than places in the log" + size;
    return {};
}

FaultPlan makeFaultPlan(const FaultOptions& options, int64_t logSize) {
    FaultPlan plan;
    plan.closes = options.closeAt;
    uint64_t state = options.seed;
    std::vector<int64_t> drawn;
    // Draws again for the places a repeat took until there are enough distinct ones.
    while (logSize > 1 && int64_t(drawn.size()) < options.randomCloses) {
        while (int64_t(drawn.size()) < options.randomCloses)
            drawn.push_back(1 + int64_t(splitMix(state) % uint64_t(logSize - 1)));
        std::sort(drawn.begin(), drawn.end());
        drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
    }
    // Explicit and random closes are merged, and an offset given both ways yields one close.
    plan.closes.insert(plan.closes.end(), drawn.begin(), drawn.end());
    std::sort(plan.closes.begin(), plan.closes.end());
    plan.closes.erase(std::unique(plan.closes.begin(), plan.closes.end()), plan.closes.end());
    plan.closeAfterBytes = options.closeAfterBytes;
    plan.stalls = options.stalls;
    // Stable sort keeps the given order of stalls that share an offset.
    std::stable_sort(plan.stalls.begin(), plan.stalls.end(),
                     [](const Stall& a, const Stall& b) { return a.offset < b.offset; });
    // Merging through addRange leaves drops and corruptions sorted and disjoint, which the drop
    // scan in nextAction relies on.
    for (const ByteRange& r : options.drops) addRange(plan.drops, r);
    for (const ByteRange& r : options.corruptions) addRange(plan.corruptions, r);
    return plan;
}

// offset is the log position of bytes[0], and every byte inside a corruption range is inverted.
// With offset 100, 50 bytes and corruption [120,130), bytes[20] to bytes[29] change.
void applyCorruption(const FaultPlan& plan, int64_t offset, std::span<uint8_t> bytes) {
    const ByteRange window{offset, offset + int64_t(bytes.size())};
    for (const ByteRange& r : clipRanges(plan.corruptions, window))
        for (int64_t at = r.start; at < r.end; ++at) bytes[size_t(at - offset)] ^= 0xFF;
}

Action nextAction(const std::vector<ReleasePoint>& schedule, const FaultPlan& plan,
                  DeliveryState& state, int64_t logSize, double now) {
    const int64_t position = state.position;
    // Closes and stalls behind the position can no longer fire, so the cursors pass them; those
    // exactly at the position stay pending until completeAction consumes them.
    while (state.nextClose < plan.closes.size() && plan.closes[state.nextClose] < position)
        ++state.nextClose;
    while (state.nextStall < plan.stalls.size() && plan.stalls[state.nextStall].offset < position)
        ++state.nextStall;
    // Checks run in priority order: finish, close here, byte-budget close, stall, drop skip, wait,
    // send.
    if (position >= logSize) return {ActionKind::Finish, position, 0};
    const bool closeHere =
        state.nextClose < plan.closes.size() && plan.closes[state.nextClose] == position;
    if (closeHere) return {ActionKind::Close, position, 0};
    if (plan.closeAfterBytes > 0 && state.connectionBytes >= plan.closeAfterBytes)
        return {ActionKind::CloseAfterBytes, position, 0};
    if (state.nextStall < plan.stalls.size() && plan.stalls[state.nextStall].offset == position)
        return {ActionKind::Stall, position, plan.stalls[state.nextStall].seconds};
    int64_t end = std::min(logSize, position + kMaxSendBytes);
    // drops is sorted, so the first range starting after the position caps this send and ends the
    // scan.
    for (const ByteRange& drop : plan.drops) {
        if (drop.start <= position && position < drop.end)
            return {ActionKind::Skip, std::min(drop.end, logSize), 0};
        if (drop.start > position) {
            end = std::min(end, drop.start);
            break;
        }
    }
    const int64_t released = releasedUpTo(schedule, now, logSize);
    // Nothing new is released yet; Wait carries releaseTime for the current position.
    if (released <= position) return {ActionKind::Wait, position, releaseTime(schedule, position)};
    end = std::min(end, released);
    // The send stops short of the next close, stall and byte budget, so each can fire exactly at
    // its offset.
    if (state.nextClose < plan.closes.size()) end = std::min(end, plan.closes[state.nextClose]);
    if (state.nextStall < plan.stalls.size())
        end = std::min(end, plan.stalls[state.nextStall].offset);
    if (plan.closeAfterBytes > 0)
        end = std::min(end, position + plan.closeAfterBytes - state.connectionBytes);
    return {ActionKind::Send, end, 0};
}

void completeAction(const Action& action, DeliveryState& state, int64_t sentBytes) {
    switch (action.kind) {
        case ActionKind::Send:
            // Send advances by the bytes actually written, which may be fewer than action.end −
            // position.
            state.position += sentBytes;
            state.connectionBytes += sentBytes;
            break;
        case ActionKind::Skip:
            state.position = action.end;
            break;
        case ActionKind::Close:
            ++state.nextClose;
            break;
        case ActionKind::Stall:
            ++state.nextStall;
            break;
        // These kinds leave position, connectionBytes and both cursors unchanged.
        case ActionKind::CloseAfterBytes:
        case ActionKind::Wait:
        case ActionKind::Finish:
            break;
    }
}

int64_t resumePosition(ResumeMode mode, const std::vector<ReleasePoint>& schedule, int64_t stopped,
                       int64_t logSize, double now) {
    // Otherwise the resume point jumps to the release frontier when that lies ahead, skipping data
    // released while disconnected.
    if (mode == ResumeMode::WhereStopped) return stopped;
    return std::max(stopped, releasedUpTo(schedule, now, logSize));
}

}  // namespace obsforge::simulator

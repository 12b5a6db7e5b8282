/*
 * Turns a receiver log into a release schedule and answers questions about it. findEpochFrames
 * reads the log message by message and keeps the start offset and absolute GPS time of each frame
 * tagged CVelaMEAS1B. pacingSchedule turns those frames into points of byte offset and log seconds
 * that rise together. releasedUpTo and releaseTime binary-search that schedule, so they rely on
 * its ordering.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "receiver/receiver.h"
#include "tools/simulator/simulator.h"

namespace obsforge::simulator {

namespace {
// 7 × 86400 × 1000 milliseconds. It both builds absolute times from week numbers and caps the step
// between two epochs.
constexpr int64_t kWeekMilliseconds = 604800000;
}

// Messages that fail to read, carry another tag or have a truncated header are skipped, so the
// result may be empty. For example, week 2 at time of week 5000 gives 2 × 604800000 + 5000 =
// 1209605000.
std::vector<EpochFrame> findEpochFrames(std::span<const uint8_t> log) {
    std::vector<EpochFrame> frames;
    std::unique_ptr<LogInput> input = LogInput::fromMemory(log.data(), log.size());
    std::vector<uint8_t> buffer(kMessageBufferSize);
    ReceiverIdentity identity;
    const size_t tagLength = std::strlen(CVelaMEAS1B::kTag);
    for (;;) {
        const int length = ReadNextMessage(*input, buffer.data(), int(buffer.size()), identity);
        // Zero marks the end of the input; negative lengths are unreadable messages, and the loop
        // goes on past them.
        if (length == 0) break;
        if (length < 0 || !frameHasTag(buffer.data(), size_t(length), CVelaMEAS1B::kTag)) continue;
        // The common header: length field, week, time of week in milliseconds.
        ByteCursor header{buffer.data() + tagLength, buffer.data() + length};
        // The length field is read only to step over it.
        ReadU16(&header);
        const uint16_t week = ReadU16(&header);
        const uint32_t towMs = ReadU32(&header);
        if (header.overrun) continue;
        // The frame's start offset is the input position after the read, minus the message length.
        frames.push_back({input->position() - length, int64_t(week) * kWeekMilliseconds + towMs});
    }
    return frames;
}

// Starts with a point at offset 0 and time 0, so bytes before the first frame go out at once.
// Frames at offsets 0, 120 and 250 with GPS times 1000, 2000 and 2500 ms give {0,0}, {120,1.0},
// {250,1.5}.
std::vector<ReleasePoint> pacingSchedule(const std::vector<EpochFrame>& frames) {
    std::vector<ReleasePoint> schedule{{0, 0.0}};
    for (size_t k = 0; k < frames.size(); ++k) {
        double seconds = 0;
        if (k > 0) {
            // A backward step or one over a week adds no time, so seconds never decrease.
            const int64_t step = frames[k].gpsMilliseconds - frames[k - 1].gpsMilliseconds;
            seconds = schedule.back().seconds +
                      (step > 0 && step <= kWeekMilliseconds ? double(step) / 1000.0 : 0.0);
        }
        // A frame at or before the last point's offset only updates that point's time, so offsets
        // stay strictly rising.
        if (frames[k].offset <= schedule.back().offset)
            schedule.back().seconds = seconds;
        else
            schedule.push_back({frames[k].offset, seconds});
    }
    return schedule;
}

// Everything before the first point whose time lies after `seconds` is released. With the example
// schedule, 1.2 s gives 250, and 2 s or more gives logSize.
int64_t releasedUpTo(const std::vector<ReleasePoint>& schedule, double seconds, int64_t logSize) {
    auto later = std::upper_bound(
        schedule.begin(), schedule.end(), seconds,
        [](double time, const ReleasePoint& point) { return time < point.seconds; });
    return later == schedule.end() ? logSize : std::min(later->offset, logSize);
}

// Gives the time of the last point at or before `offset`. With the example schedule, offset 130
// gives 1.0 and offset 0 gives 0.0.
double releaseTime(const std::vector<ReleasePoint>& schedule, int64_t offset) {
    auto after =
        std::upper_bound(schedule.begin(), schedule.end(), offset,
                         [](int64_t at, const ReleasePoint& point) { return at < point.offset; });
    return after == schedule.begin() ? 0.0 : std::prev(after)->seconds;
}

}  // namespace obsforge::simulator

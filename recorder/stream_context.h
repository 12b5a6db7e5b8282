#pragma once

// What a conversion of one period needs to know of the stream before it: the
// facts a conversion of the whole stream takes from anywhere in it. Kept as
// the raw frames that carry them, so the context is itself a short log that
// the conversion reads before the period's bytes.

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "receiver/framing.h"

namespace obsforge::recorder {

class StreamContext {
  public:
    // A frame of the stream, in stream order; frames that carry no context are ignored.
    void note(std::span<const uint8_t> frame);
    // A measurement frame of the stream dated `epochMs` (GPS milliseconds).
    void noteMeasurement(std::span<const uint8_t> frame, int64_t epochMs);
    // The periods are written every `intervalSeconds` (0: at the stream's own
    // interval); the epochs of that grid are kept for the lock flags.
    void keepWrittenEpochsOf(uint32_t intervalSeconds);
    // No chunk will start before `earliestStartMs` (GPS milliseconds): of the
    // ephemerides received before it, only the latest of each satellite can
    // still be in force at a later start.
    void forgetBefore(int64_t earliestStartMs);

    // The context of a period starting at `startMs` for a reader whose receiver
    // is `identity`: the identity as text lines, the first position solution,
    // the first almanacs, then each satellite's latest ephemeris received before
    // the start and every one received after it, in stream order; last the
    // measurement frames of the latest epochs before the start, whose lock
    // counters the flags of the period's first epochs compare with.
    std::vector<uint8_t> bytesFor(int64_t startMs, const ReceiverIdentity& identity) const;

    bool empty() const;
    // Another receiver took over the stream: its recording starts afresh, as a
    // log of its own would.
    void forgetReceiver();

  private:
    struct Ephemeris {
        uint64_t order = 0;
        int64_t receivedMs = 0;
        std::vector<uint8_t> frame;
    };
    using Frame = std::vector<uint8_t>;
    void prune(std::vector<Ephemeris>& kept) const;

    uint64_t nextOrder_ = 0;
    std::optional<Frame> position_;
    std::optional<Frame> gpsAlmanac_;
    // The latest almanac with a leap second count, while the first one has none.
    std::optional<Frame> leapAlmanac_;
    int firstLeap_ = 0;  // the leap second count of the first GPS almanac
    std::optional<Frame> glonassAlmanac_;
    // By constellation index and satellite, in stream order.
    std::map<std::pair<int, int>, std::vector<Ephemeris>> ephemerides_;
    int64_t earliestStartMs_ = INT64_MIN;
    struct Measurement {
        int64_t epochMs = 0;
        Frame frame;
    };
    bool onWrittenGrid(int64_t epochMs) const;
    // The latest epochs' frames: those of the last kRecentEpochs epochs, of
    // the last kRecentMs, and of the last kRecentEpochs epochs on the output
    // interval's grid however far back they lie (whole-epoch gaps do not end a
    // signal's arc). They hold the last three epochs written before a period,
    // which a signal's arc spans while it misses up to two of them. Above
    // kMostRecentBytes the oldest frames go first: a period's first epochs may
    // then get fewer flags than a conversion of the whole stream gives them.
    std::vector<Measurement> recent_;
    size_t recentBytes_ = 0;
    int64_t writtenIntervalMs_ = 0;
    static constexpr size_t kRecentEpochs = 4;
    static constexpr int64_t kRecentMs = 120000;
    static constexpr size_t kMostRecentBytes = size_t(4) << 20;
};

// Text lines that give a reader `identity` when nothing came before them.
std::vector<uint8_t> identityLines(const ReceiverIdentity& identity);

}  // namespace obsforge::recorder

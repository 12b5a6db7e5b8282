#pragma once

#include <cstdint>
#include <string>

namespace obsforge {

// Decides which usable epochs a conversion writes: time window, output interval
// and interval detection. The scan pass and the output pass each run a fresh
// filter over the same epochs in the same order, so both accept exactly the
// same ones and the headers describe the records that follow them.
class EpochFilter {
  public:
    struct Config {
        uint32_t userInterval = 0;  // whole seconds; 0: detect the interval from the data
        bool startGiven = false;
        double startTime = 0;  // week + seconds of week x 0.000001
        bool endGiven = false;
        double endTime = 0;
        // With a user interval: the spacing an earlier pass found between the epochs
        // on the grid (0: not known yet); gaps are measured against it.
        double gridSpacing = 0;
    };
    // Accept, or why the epoch is left out.
    enum class Decision { Accept, OutsideWindow, BeforeFirst, NotLater, OffGrid };

    explicit EpochFilter(const Config& config);

    Decision consider(int week, double tow);
    // Seconds from the last accepted epoch to `week`/`tow` (0 before the first).
    double secondsAfterLast(int week, double tow) const;

    bool anyAccepted() const { return accepted_ > 0; }
    long acceptedCount() const { return accepted_; }
    int firstWeek() const { return firstWeek_; }
    double firstTow() const { return firstTow_; }
    // The last accepted epoch (the first one too when only one was accepted).
    int lastWeek() const { return lastWeek_; }
    double lastTow() const { return lastTow_; }
    // The spacing of the epochs accepted: with a user interval the smallest distance
    // between two of them on its grid (a log sparser than the grid keeps its own
    // spacing), else the detected interval; 0 until two epochs were accepted.
    double interval() const { return interval_; }
    bool intervalKnown() const { return intervalKnown_; }
    // Accepted epochs further apart than 1.5 intervals: data gaps.
    long gaps() const { return gaps_; }
    // Epochs passed over because they lie off the user's grid.
    long offGrid() const { return offGrid_; }

  private:
    Config config_;
    double interval_ = 0;
    double detected_ = 0;
    bool intervalKnown_ = false;
    long accepted_ = 0;
    long gaps_ = 0;
    long offGrid_ = 0;
    int firstWeek_ = 0, lastWeek_ = 0;
    double firstTow_ = 0, lastTow_ = 0;
};

// An epoch dated more than this after the epoch before it is held until the
// next epoch: one dated between the two shows it to be a receiver's glitch.
inline constexpr double kFarAheadSeconds = 60;

// Whether an epoch `suspect` seconds after the epoch before it, followed by one
// `next` seconds after that epoch, is an outlier: far ahead, and the next epoch
// continues the sequence before it. Dropping it keeps every epoch after it.
constexpr bool outlierAhead(double suspect, double next) {
    return suspect > kFarAheadSeconds && next > 0 && next < suspect;
}

// The output interval (1, 2, 5, 10, 15 or 30 s) whose grid holds every epoch
// of a log whose epochs are `spacing` seconds apart: the largest that divides
// the spacing; 0 when none does (a spacing under a second).
uint32_t outputIntervalKeeping(double spacing);

// Epochs of one log (one of joined logs) that the automatic interval, settled
// by the epochs before them, passes over: a denser log after a sparser one.
struct IntervalLoss {
    long count = 0;
    double densest = 0;    // smallest spacing between the log's own epochs, seconds
    double lastTime = -1;  // the log's latest epoch so far, seconds

    void noteEpoch(double time) {
        if (lastTime >= 0 && time > lastTime) {
            const double spacing = time - lastTime;
            if (densest == 0 || spacing < densest) densest = spacing;
        }
        if (time > lastTime) lastTime = time;
    }
};

// The note on such epochs: how many of which log, and the option that keeps them.
std::string intervalLossNote(const std::string& logName, const IntervalLoss& loss, double interval);

}  // namespace obsforge

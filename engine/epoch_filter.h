#pragma once

#include <cstdint>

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
    enum class Decision { Skip, Accept, Stop };

    explicit EpochFilter(const Config& config);

    Decision consider(int week, double tow);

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

}  // namespace obsforge

#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/conversion_settings.h"
#include "engine/progress_channel.h"
#include "engine/result_codes.h"

namespace obsforge {

// Converts receiver logs one file at a time. One engine holds all the state a
// conversion keeps between its passes; it is reset at the start of each file.
// Several engines may run side by side (one per thread); one engine runs one
// conversion at a time. Nothing is thrown out of it.
// What one conversion wrote, for the command line's report.
struct ConversionSummary {
    struct System {
        int satellites = 0;           // satellites observed
        long signalObservations = 0;  // signals with a code measurement written
        long satelliteEpochs = 0;     // satellite records written: one per satellite and epoch
        std::vector<std::string> observationTypes;  // RINEX 3.04 codes listed
        int ephemerides = 0;                        // navigation records written
    };
    // Measurement epochs read but not written, by reason; with the epochs
    // written they account for every intact measurement frame of the log.
    struct EpochsLeftOut {
        long beforeFirst = 0;    // earlier than the first epoch written
        long notLater = 0;       // not later than the epoch before it (repeated or going back)
        long outsideWindow = 0;  // before the start or after the end time asked for
        long offGrid = 0;        // between the epochs of the output interval
        long undecodable = 0;    // intact frame whose content could not be decoded
        long otherReceiver = 0;  // recorded after the log's receiver changed
        long noSatellite = 0;    // no satellite to write (no usable signal, or no ephemeris)
        long total() const {
            return beforeFirst + notLater + outsideWindow + offGrid + undecodable + otherReceiver +
                   noSatellite;
        }
    };
    std::vector<std::string> filesWritten;  // whole paths, in the order opened
    std::vector<std::string> notes;         // things the user should know
    // Of those, the site log's on the receiver and equipment (for the quality report).
    std::vector<std::string> siteLogNotes;
    long epochs = 0;  // epochs written
    System gps, glonass, galileo;
    int firstWeek = 0, lastWeek = 0;  // first and last epoch written
    double firstTow = 0, lastTow = 0;
    double interval = 0;
    int leapSeconds = 0;
    long gaps = 0;  // jumps of more than 1.5 intervals
    EpochsLeftOut leftOut;
    std::string rinex3ObsName;
    std::string failureText;  // the label or box text of a failure
};

class ConversionEngine {
  public:
    ConversionEngine();
    ~ConversionEngine();
    ConversionEngine(const ConversionEngine&) = delete;
    ConversionEngine& operator=(const ConversionEngine&) = delete;

    // Converts the settings' input file; returns a ResultCode. The settings'
    // input file is taken over and closed before this returns, as is every
    // file the conversion opened. Progress goes to settings->progressWindow.
    int runConversion(ConversionSettings* settings);

    // Asks a running conversion to stop at its next poll (any thread). The
    // conversion then closes its files and returns kResultCancelled.
    void requestCancel();

    // What the last conversion wrote (reset when the next one starts).
    const ConversionSummary& summary() const;

    struct State;
    // The engine's records after (or during) a conversion, for tests and summaries.
    const State& state() const { return *state_; }

  private:
    std::unique_ptr<State> state_;
};

// What a worker does with one file: runs the conversion and posts its result
// code to the settings' progress channel as the job result message.
int runConversionJob(ConversionEngine& engine, ConversionSettings& settings);

}  // namespace obsforge

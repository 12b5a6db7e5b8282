#pragma once

// The work of one file conversion, split over the engine's source files. Not a
// public header: callers use ConversionEngine.

#include <cstdint>
#include <string>

#include "engine/conversion_engine.h"
#include "engine/engine_state.h"
#include "engine/epoch_filter.h"

namespace obsforge {

// Thrown by pollCancel and caught in runConversion; never leaves the engine.
struct JobCancelled {};

class ConversionJob {
public:
    ConversionJob(ConversionEngine::State& state) : s_(state), h_(state.header), job_(state.job) {}

    int run(ConversionSettings* settings);

    // Exposed for the passes.
    void resetJobState();
    void applySettings(ConversionSettings& settings);
    int updateProgress(LogInput* input, int64_t size, int lastPercent);
    void pollCancel();
    // Closes every file the job opened; false when an output file failed to close.
    bool closeAllFiles();
    void sendText(int message, const std::string& text);
    bool findFirstEpoch(LogInput& input);
    int searchLeapSeconds(LogInput& input);
    void scanPass(LogInput& input);
    EpochFilter::Config filterConfig() const;
    // Output stage: 0 when every file was written, else the failure code.
    int writeOutputs();
    bool closeOutputFiles();
    // Reports an output file that could not be completed on close.
    int failedToFinish();

private:
    int fail(int code, const std::string& label);

    ConversionEngine::State& s_;
    HeaderFields& h_;
    JobState& job_;
};

}  // namespace obsforge

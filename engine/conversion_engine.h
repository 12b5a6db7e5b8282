#pragma once

#include <atomic>
#include <memory>

#include "engine/conversion_settings.h"
#include "engine/progress_channel.h"
#include "engine/result_codes.h"

namespace obsforge {

// Converts receiver logs one file at a time. One engine holds all the state a
// conversion keeps between its passes; it is reset at the start of each file.
// Several engines may run side by side (one per thread); one engine runs one
// conversion at a time. Nothing is thrown out of it.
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

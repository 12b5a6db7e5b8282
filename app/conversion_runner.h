#pragma once

#include <memory>

#include "engine/conversion_engine.h"
#include "engine/conversion_settings.h"

namespace obsforge {

// What the worker thread runs for one file. The program uses the conversion
// engine; tests put a scripted job in its place.
class ConversionRunner {
  public:
    virtual ~ConversionRunner() = default;
    // Runs on the worker thread; returns the file's result code.
    virtual int runConversion(ConversionSettings* settings) = 0;
    // Any thread: the running conversion stops at its next cancel poll.
    virtual void requestCancel() = 0;
    // After the worker ended: what the last conversion wrote and noted (none for
    // runners without an engine).
    virtual const ConversionSummary* lastSummary() const { return nullptr; }
};

// The conversion engine, created once for the whole program.
std::unique_ptr<ConversionRunner> makeEngineRunner();

}  // namespace obsforge

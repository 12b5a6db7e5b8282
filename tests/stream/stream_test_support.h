#pragma once

// What the source tests share: an event log to hand a source, quick retry and
// idle settings, and reading a source until enough has come.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/byte_source.h"

namespace obsforge::stream::test {

using Bytes = std::string;
using Kind = SourceEvent::Kind;

// The events a source told, in order.
class EventLog {
  public:
    EventSink sink() const {
        auto events = events_;
        return [events](const SourceEvent& event) { events->push_back(event); };
    }
    const std::vector<SourceEvent>& all() const { return *events_; }
    int count(Kind kind) const {
        return int(std::count_if(events_->begin(), events_->end(),
                                 [kind](const SourceEvent& e) { return e.kind == kind; }));
    }
    // Whether an event of `kind` whose text holds `part` was told.
    bool has(Kind kind, const std::string& part = "") const {
        return std::any_of(events_->begin(), events_->end(), [&](const SourceEvent& e) {
            return e.kind == kind && e.text.find(part) != std::string::npos;
        });
    }
    std::string text() const {
        static const char* names[] = {"Connected", "Disconnected", "Failed", "Rotated", "Refused"};
        std::string all;
        for (const SourceEvent& e : *events_)
            all += std::string(names[int(e.kind)]) + " " + e.text + "\n";
        return all;
    }

  private:
    std::shared_ptr<std::vector<SourceEvent>> events_ =
        std::make_shared<std::vector<SourceEvent>>();
};

// Short delays so that reconnects and idle timeouts happen within a test.
inline SourceOptions quickOptions(const EventLog& log, bool once = false) {
    SourceOptions options;
    options.once = once;
    options.idleSeconds = 1;
    options.firstRetrySeconds = 0.05;
    options.lastRetrySeconds = 0.2;
    options.jitterSeed = 7;
    options.events = log.sink();
    return options;
}

struct Drained {
    Bytes bytes;
    bool ended = false;
    int quiet = 0;  // reads that came back with nothing
    // The longest a single read took: never much more than its wait.
    std::chrono::steady_clock::duration longest{};
};

// Reads until at least `want` bytes came, the source ended or `seconds` passed.
inline Drained readUntil(ByteSource& source, size_t want, double seconds = 10,
                         size_t bufferSize = 4096, int waitMilliseconds = 50) {
    Drained drained;
    std::vector<uint8_t> buffer(bufferSize);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (drained.bytes.size() < want && std::chrono::steady_clock::now() < limit) {
        const auto start = std::chrono::steady_clock::now();
        const ReadOutcome outcome = source.read(buffer, waitMilliseconds);
        drained.longest = std::max(drained.longest, std::chrono::steady_clock::now() - start);
        if (outcome.kind == ReadOutcome::Kind::Ended) {
            drained.ended = true;
            break;
        }
        if (outcome.kind == ReadOutcome::Kind::Quiet) ++drained.quiet;
        drained.bytes.append(reinterpret_cast<const char*>(buffer.data()), outcome.count);
    }
    return drained;
}

// Reads until the source ends or `seconds` passed.
inline Drained readToEnd(ByteSource& source, double seconds = 10) {
    return readUntil(source, SIZE_MAX, seconds);
}

}  // namespace obsforge::stream::test

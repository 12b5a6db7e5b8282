#pragma once

// Small helpers the sources share: an owned file descriptor, waiting on one
// with a deadline, and telling an event.

#include <chrono>
#include <cstdint>
#include <string>

#include "stream/byte_source.h"

namespace obsforge::stream {

using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// Whole milliseconds left until `deadline`, never below zero (rounded up, so a
// wait does not wake a hair early and spin).
int millisecondsUntil(Clock::time_point deadline);
// Waits until `fd` has something to read (or has hung up) or the deadline
// passes, whichever comes first; true when it is readable. Signals end the wait
// early (false), so a caller notices them.
bool waitReadable(int fd, Clock::time_point deadline);
// Sleeps until the deadline (at once when it has passed).
void sleepUntil(Clock::time_point deadline);

// The system's message for an error number.
std::string errorText(int error);

// Sends an event when the options have a sink.
void tell(const SourceOptions& options, SourceEvent::Kind kind, std::string text);

}  // namespace obsforge::stream

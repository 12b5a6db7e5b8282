/*
 * Shared helpers for the sources: Descriptor closes its old descriptor when given a new one,
 * deadline waits use poll in whole milliseconds, and tell passes events on only when a sink is
 * set.
 */
#include "stream/descriptor.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace obsforge::stream {

void Descriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// Rounds up so a wait never ends early; a past deadline gives 0, and the result is capped at 2^30
// to fit an int.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto whole = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return int(std::min<int64_t>(whole, 1 << 30));
}

bool waitReadable(int fd, Clock::time_point deadline) {
    pollfd watch{fd, POLLIN, 0};
    return ::poll(&watch, 1, millisecondsUntil(deadline)) > 0;
}

void sleepUntil(Clock::time_point deadline) {
    const int milliseconds = millisecondsUntil(deadline);
    // poll with no descriptors serves as a millisecond sleep.
    if (milliseconds > 0) ::poll(nullptr, 0, milliseconds);
}

std::string errorText(int error) {
    char buffer[256];
    // The GNU strerror_r gives back a pointer that may or may not be the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

void tell(const SourceOptions& options, SourceEvent::Kind kind, std::string text) {
    if (options.events) options.events(SourceEvent{kind, std::move(text)});
}

}  // namespace obsforge::stream

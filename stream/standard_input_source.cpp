// Standard input: read as it comes, ended by its end whether or not the
// recorder asked for `once` (nothing can reopen it).

#include <unistd.h>

#include <cerrno>

#include "stream/descriptor.h"
#include "stream/sources.h"

namespace obsforge::stream {
namespace {

class StandardInputSource : public ByteSource {
  public:
    explicit StandardInputSource(SourceOptions options) : options_(std::move(options)) {}

    ReadOutcome read(std::span<uint8_t> buffer, int waitMilliseconds) override {
        if (ended_) return {ReadOutcome::Kind::Ended, 0};
        if (buffer.empty()) return {};
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(std::max(waitMilliseconds, 0));
        // The descriptor is shared with whoever started us, so it stays
        // blocking: poll first, then read only what is there.
        if (!waitReadable(STDIN_FILENO, deadline)) return {};
        const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (count > 0) return {ReadOutcome::Kind::Data, size_t(count)};
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) return {};
        if (count < 0)
            tell(options_, SourceEvent::Kind::Failed, "standard input: " + errorText(errno));
        tell(options_, SourceEvent::Kind::Disconnected, "standard input ended");
        ended_ = true;
        return {ReadOutcome::Kind::Ended, 0};
    }
    std::string description() const override { return "-"; }
    bool connected() const override { return !ended_; }

  private:
    SourceOptions options_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> makeStandardInputSource(SourceOptions options) {
    return std::make_unique<StandardInputSource>(std::move(options));
}

}  // namespace obsforge::stream

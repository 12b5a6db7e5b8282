#include "recorder/stream_scanner.h"

#include <algorithm>

#include "receiver/log_input.h"

namespace obsforge::recorder {

namespace {

// Tells whether the reader ran out of bytes inside a tag, frame or text line:
// then what it decided in that call depends on bytes not yet received.
class EndWatch : public FrameObserver {
  public:
    void rejected(FrameRejection reason, int64_t, int64_t) override {
        if (reason == FrameRejection::TruncatedFrame) ranOut = true;
    }
    bool ranOut = false;
};

// Frames and tags fit the reader's buffer, so only a text line still waiting
// for its carriage return keeps more bytes undecided than this. No receiver
// writes such a line (a device sending "[TAG]" lines ended by line feeds
// alone would): its bytes are taken as bytes between frames and reading
// starts afresh, so memory stays bounded whatever a peer sends.
constexpr size_t kMaxUndecidedBytes = size_t(1) << 20;

}  // namespace

StreamScanner::StreamScanner() : buffer_(kMessageBufferSize) {}

void StreamScanner::feed(std::span<const uint8_t> bytes, Sink& sink) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (pending_.size() < retryAt_) return;
    scan(false, sink);
}

void StreamScanner::finish(Sink& sink) {
    scan(true, sink);
    pending_.clear();
    retryAt_ = 0;
}

void StreamScanner::restore(const ReceiverIdentity& identity, std::vector<uint8_t> undecided) {
    identity_ = identity;
    pending_ = std::move(undecided);
    retryAt_ = 0;
}

void StreamScanner::scan(bool atEnd, Sink& sink) {
    if (pending_.empty()) return;
    std::unique_ptr<LogInput> input = LogInput::fromMemory(pending_.data(), pending_.size());
    const uint8_t* data = pending_.data();
    size_t decided = 0;
    bool ranOut = false;
    for (;;) {
        EndWatch watch;
        ReceiverIdentity identity = identity_;
        const int length =
            ReadNextMessage(*input, buffer_.data(), int(buffer_.size()), identity, &watch);
        if (watch.ranOut && !atEnd) {
            ranOut = true;
            break;
        }
        identity_ = identity;
        const size_t end = length == 0 ? pending_.size() : size_t(input->position());
        if (length > 0) {
            const size_t start = end - size_t(length);
            sink.between({data + decided, start - decided});
            sink.frame({data + start, size_t(length)}, identity_);
        } else {
            sink.between({data + decided, end - decided});
        }
        decided = end;
        if (length == 0) break;
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(decided));
    if (ranOut && pending_.size() > kMaxUndecidedBytes) {
        sink.between({pending_.data(), pending_.size()});
        pending_.clear();
        ranOut = false;
    }
    retryAt_ = ranOut ? pending_.size() + std::max<size_t>(1, pending_.size() / 8) : 0;
}

}  // namespace obsforge::recorder

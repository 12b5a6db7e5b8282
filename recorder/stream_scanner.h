#pragma once

// Frames a stream that arrives in pieces with the log reader's own framing.
// A stretch of bytes is decided only once the reader made up its mind about
// it without running out of bytes: an incomplete frame at the end waits for
// more. So the frames found, and the bytes between them, are exactly those a
// reader of the whole stream at once finds, wherever the pieces were cut.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "receiver/framing.h"

namespace obsforge::recorder {

class StreamScanner {
  public:
    // Receives the decided stream in order: every byte once, either inside a
    // stretch between frames or inside a frame.
    class Sink {
      public:
        virtual ~Sink() = default;
        virtual void between(std::span<const uint8_t> bytes) = 0;
        // `identity` is the receiver's as the text lines before the frame left it.
        virtual void frame(std::span<const uint8_t> frame, const ReceiverIdentity& identity) = 0;
    };

    StreamScanner();

    // Adds received bytes and decides what they allow.
    void feed(std::span<const uint8_t> bytes, Sink& sink);
    // Decides everything the bytes so far allow, however few arrived since
    // the last try.
    void settle(Sink& sink) { scan(false, sink); }
    // The stream has ended: the undecided bytes are read as the end of a log.
    void finish(Sink& sink);
    // Starts over after a restart: `identity` as the stream before left it,
    // `undecided` the bytes not yet decided then.
    void restore(const ReceiverIdentity& identity, std::vector<uint8_t> undecided);

    const std::vector<uint8_t>& undecided() const { return pending_; }
    const ReceiverIdentity& identity() const { return identity_; }

  private:
    void scan(bool atEnd, Sink& sink);

    std::vector<uint8_t> pending_;
    std::vector<uint8_t> buffer_;
    ReceiverIdentity identity_;
    // After the reader ran out of bytes, the next try waits for this many:
    // a frame trickling in byte by byte is not read again for every byte.
    size_t retryAt_ = 0;
};

}  // namespace obsforge::recorder

#pragma once

// Where a recorder's bytes come from: a receiver's live stream over TCP (as a
// client or waiting for the receiver to connect), a serial line, a file another
// program appends to, or standard input. A source hides its reconnects: the
// recorder only sees bytes, quiet spells and, for sources that can end, the end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stream/allowed_peers.h"

namespace obsforge::stream {

// What a source tells the recorder besides its bytes, for the operator's log
// and the status file.
struct SourceEvent {
    enum class Kind {
        Connected,     // a connection (or the serial line, or the followed file) is open
        Disconnected,  // the peer closed, the line or file went away; `text` says why
        Failed,        // connecting or reading failed; `text` is the error, a retry follows
        Rotated,       // file: the followed path now names another file, or it was truncated
        Refused,       // tcp-listen: a connection was closed at once; `text` says whose and why
    };
    Kind kind;
    std::string text;  // peer address, device, path or error message
};
using EventSink = std::function<void(const SourceEvent&)>;

struct SourceOptions {
    // End the source when its data ends (the end of a file: source or of standard
    // input, the peer closing) instead of waiting, reconnecting or following.
    bool once = false;
    // A connection that delivers nothing for this long is treated as failed.
    double idleSeconds = 30;
    // tcp-listen: the peers that may connect; empty lets any in.
    std::vector<AddressRange> allowedPeers;
    // Reconnect delays: the first, doubled after every failure up to the last,
    // each with up to a fifth of random jitter; back to the first after data.
    double firstRetrySeconds = 1;
    double lastRetrySeconds = 60;
    uint64_t jitterSeed = 0;  // 0: from the clock
    EventSink events;         // may be empty
};

struct ReadOutcome {
    enum class Kind {
        Data,   // `count` bytes were stored
        Quiet,  // nothing within the wait (also while reconnecting)
        Ended,  // the source is finished for good (only with `once`, or stdin / a file: at end)
    };
    Kind kind = Kind::Quiet;
    size_t count = 0;
};

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Waits at most `waitMilliseconds` for bytes; never blocks longer, so the
    // caller can flush, close periods and notice signals between calls.
    virtual ReadOutcome read(std::span<uint8_t> buffer, int waitMilliseconds) = 0;
    // The source as the user gave it, for messages and the status file.
    virtual std::string description() const = 0;
    // Whether a connection (line, file) is open now.
    virtual bool connected() const = 0;
    // A new silence limit for connections (the recorder lengthens it for a
    // stream of long intervals); sources that may be silent ignore it.
    virtual void setIdleSeconds(double /*seconds*/) {}
    // Sources that can resume after a restart (file:) give a token that names
    // the position after the last byte returned; the recorder keeps it with the
    // bytes it spooled and hands it back on the next start. Empty: not resumable.
    virtual std::string resumeToken() const { return {}; }
    // Called once before the first read; false (and `error`) for a token that
    // does not fit (the recorder then starts from the beginning and says so).
    virtual bool resumeFrom(const std::string& /*token*/, std::string& /*error*/) { return true; }
};

// Opens a source from its text: "tcp://HOST:PORT", "tcp-listen://[ADDRESS]:PORT"
// (loopback when the address is left out), "serial:DEVICE[:BAUD]", "file:PATH"
// or "-". Null with `error` set for a text that names no source; a source that
// cannot connect yet is returned and keeps retrying.
std::unique_ptr<ByteSource> openSource(std::string_view text, SourceOptions options,
                                       std::string& error);

}  // namespace obsforge::stream

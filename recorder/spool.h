#pragma once

// The durable spool of a recording: the stream's raw bytes, kept in DIR's
// hidden spool folder until the files of their period are committed.
//
// The stream is cut into chunks at the first measurement frame of each new
// period (by the data's own time), with the reader's own framing, so a chunk is
// a contiguous stretch of the stream and converting it reads the very frames
// a conversion of the whole stream reads. Beside each chunk the spool keeps the
// stream's context at the chunk's start: the receiver's identity lines, its
// first position solution and almanacs, and the latest ephemeris of every
// satellite, in the order they came. Context plus chunk converted with the
// same options give the period's files byte for byte as a conversion of the
// whole stream does. Measurement frames of a period already converted (very
// late frames) go to a file of their own, counted, never into another period;
// so does a frame dated far ahead of the stream whose next frame goes on from
// the epoch before it (a misdated frame, which convert leaves out too).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace obsforge::recorder {

// A period the spool holds bytes of.
struct HeldPeriod {
    int64_t start = 0;  // GPS seconds since the GPS time origin, on the period boundary
    bool open = false;  // still receiving (the chunk bytes are appended to)
    uint64_t bytes = 0;
};

// What the conversion of one held period reads, in order: the context file,
// then the period's chunks. The files do not change while it runs.
struct PeriodInput {
    int64_t start = 0;
    std::vector<std::string> paths;
};

struct SpoolCounts {
    uint64_t bytesReceived = 0;  // by append, this run and the runs before
    uint64_t framesReceived = 0;
    uint64_t lateFrames = 0;
    // Measurement frames dated far ahead of the frames around them, which go
    // on from the one before: kept apart with the late frames.
    uint64_t misdatedFrames = 0;
    uint64_t bytesHeldInMemory = 0;    // not yet on disk (a full disk)
    uint64_t bytesLost = 0;            // received while the disk was full and memory held the bound
    uint64_t measurementsThisRun = 0;  // measurement frames appended since open, late ones included
};

class StreamSpool {
  public:
    // Opens DIR's spool (creating DIR/.obsforge-spool), resuming what an earlier
    // run left: chunks cut back to their last synced length, the unscanned tail
    // fed in again. Takes the directory's lock: null and `error` when another
    // recorder holds it or the folder cannot be used. A spool of another period
    // length is refused while it holds a period not yet committed; one that
    // holds none takes the new length.
    // `writtenIntervalSeconds` is the periods' output interval (0: the
    // stream's own), whose epochs the contexts keep for the lock flags.
    static std::unique_ptr<StreamSpool> open(const std::string& directory, uint32_t periodSeconds,
                                             std::string& error,
                                             uint32_t writtenIntervalSeconds = 0);
    ~StreamSpool();

    // Received bytes, in stream order. Never blocks on the disk for long and
    // never loses bytes silently: what the disk refuses is held in memory (up
    // to a bound, then counted as lost) and written by a later sync.
    void append(std::span<const uint8_t> bytes);
    // Writes and fsyncs everything appended, together with the source's resume
    // token (file: sources); false with `error` when the disk refused (full).
    // The caller calls it at least once a second.
    bool sync(const std::string& resumeToken, std::string& error);
    // The token kept by the last sync of this or an earlier run.
    std::string resumeToken() const;

    // The stream has ended (the end of a file or of standard input, --once):
    // the bytes of an incomplete frame at its end are read as the end of a log
    // reads them. Later bytes start afresh.
    void endOfStream();

    // What open found and repaired (chunks cut back, bytes the disk lost).
    std::vector<std::string> openNotes() const;

    // GPS milliseconds of the latest measurement epoch received; none yet.
    std::optional<int64_t> lastEpochMilliseconds() const;
    uint32_t periodSeconds() const;
    // Held periods, oldest first; at most the last one is open.
    std::vector<HeldPeriod> heldPeriods() const;
    // Ends the open period now (its end passed on the wall clock): its frames
    // that still come are very late; later bytes start the next chunk.
    void closeOpenPeriod();
    // The input of a held period that is no longer open.
    PeriodInput inputOf(int64_t periodStart) const;
    // After its files are committed: removes the period's chunks (and the
    // context no other period needs).
    void release(int64_t periodStart);
    SpoolCounts counts() const;

    // Bytes the disk refused are held in memory up to this; later ones are lost.
    static constexpr uint64_t kMemoryBound = 32ull << 20;

    struct Impl;

  private:
    explicit StreamSpool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace obsforge::recorder

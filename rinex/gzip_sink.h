#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "rinex/output_sink.h"

struct libdeflate_compressor;

namespace obsforge {

// gzip compression as a stage of an output file, written as one gzip member (some
// readers stop after the first member of a file, or report only its size). The stream
// is cut into blocks at fixed offsets, each deflated on its own by libdeflate at level
// 7: faster than zlib and within half a percent of gzip -6 on every kind of log, where
// its level 6 loses several percent on the text of whole-number measurements (the
// missing dictionary of the block before costs less than a percent). Every block but
// the last is then made to continue into the next (final-block bit cleared, an empty
// stored block to end on a byte boundary), so the blocks form one deflate stream.
// While the writer fills the next block, a worker thread compresses the previous one,
// so the compression runs beside the conversion on a second core. The blocks' CRCs are
// combined into the trailer's. The bytes depend on the input alone, never on the
// threads' timing. Files smaller than one block never start the thread.
class GzipSink final : public OutputSink {
  public:
    static constexpr size_t kBlockSize = size_t(1) << 20;
    static constexpr int kLevel = 7;

    GzipSink();
    ~GzipSink() override;
    GzipSink(const GzipSink&) = delete;
    GzipSink& operator=(const GzipSink&) = delete;

    std::string_view process(std::string_view bytes) override;
    std::string_view finish() override;
    std::string error() const override;

  private:
    // A block's compressed bytes and the CRC-32 of its input.
    struct Compressed {
        std::string bytes;
        uint32_t crc = 0;
        size_t inputSize = 0;
    };

    // Waits for the block in the worker and appends its bytes to out_.
    void collect();
    // Hands filling_ to the worker (or compresses it here when there is none).
    void handOver();
    // Deflates `input` into `result`; `last` ends the stream, any other block is left
    // open for the next.
    void compress(const std::string& input, bool last, Compressed& result);
    void append(const Compressed& block);
    void setError(const char* reason);
    void work();

    std::string filling_;
    std::string out_;
    bool headerWritten_ = false;
    uint32_t crc_ = 0;     // of everything appended so far
    uint64_t length_ = 0;  // bytes of input appended so far

    // Shared with the worker, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string input_;  // the block being compressed
    Compressed compressed_;
    bool busy_ = false;
    bool stopping_ = false;
    std::string error_;

    // Used by one thread at a time: the worker while busy_, else the writer.
    libdeflate_compressor* compressor_ = nullptr;
    std::string scratch_;  // inflated bytes while a block is made to continue
    std::thread worker_;
    bool threadFailed_ = false;
};

}  // namespace obsforge

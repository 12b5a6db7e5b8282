#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "rinex/output_sink.h"

struct libdeflate_compressor;

namespace obsforge {

// gzip compression as a stage of an output file. The stream is cut into blocks, each
// written as a gzip member of its own (every gunzip reads a file of several members
// as one stream). While the writer fills the next block, a worker thread compresses
// the previous one, so the compression runs beside the conversion on a second core.
// Files smaller than one block never start the thread.
class GzipSink final : public OutputSink {
  public:
    static constexpr size_t kBlockSize = size_t(1) << 20;
    static constexpr int kLevel = 6;

    GzipSink();
    ~GzipSink() override;
    GzipSink(const GzipSink&) = delete;
    GzipSink& operator=(const GzipSink&) = delete;

    std::string_view process(std::string_view bytes) override;
    std::string_view finish() override;
    std::string error() const override;

  private:
    // Waits for the block in the worker and moves its member into out_.
    void collect();
    // Hands filling_ to the worker (or compresses it here when there is none).
    void handOver();
    void compress(const std::string& input, std::string& output);
    void work();

    std::string filling_;
    std::string out_;

    // Shared with the worker, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string input_;
    std::string compressed_;
    bool busy_ = false;
    bool stopping_ = false;
    std::string error_;

    libdeflate_compressor* compressor_ = nullptr;
    std::thread worker_;
    bool threadFailed_ = false;
    bool membersStarted_ = false;  // a block was handed over
};

}  // namespace obsforge

#include "rinex/gzip_sink.h"

#include <libdeflate.h>

#include <system_error>

namespace obsforge {

GzipSink::GzipSink() {
    filling_.reserve(kBlockSize);
}

GzipSink::~GzipSink() {
    if (worker_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    if (compressor_) libdeflate_free_compressor(compressor_);
}

std::string GzipSink::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void GzipSink::compress(const std::string& input, std::string& output) {
    if (!compressor_) compressor_ = libdeflate_alloc_compressor(kLevel);
    if (!compressor_) {
        std::lock_guard lock(mutex_);
        if (error_.empty()) error_ = "cannot compress: out of memory";
        output.clear();
        return;
    }
    output.resize(libdeflate_gzip_compress_bound(compressor_, input.size()));
    const size_t size = libdeflate_gzip_compress(compressor_, input.data(), input.size(),
                                                 output.data(), output.size());
    if (size == 0) {
        std::lock_guard lock(mutex_);
        if (error_.empty()) error_ = "cannot compress a block";
    }
    output.resize(size);
}

void GzipSink::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        if (stopping_) return;
        lock.unlock();
        // Only this thread touches input_, compressed_ and the compressor while busy_.
        compress(input_, compressed_);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void GzipSink::collect() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    out_.append(compressed_);
    compressed_.clear();
}

void GzipSink::handOver() {
    if (!worker_.joinable() && !threadFailed_) {
        try {
            worker_ = std::thread([this] { work(); });
        } catch (const std::system_error&) {
            threadFailed_ = true;  // compress on the writer's thread instead
        }
    }
    collect();
    input_.swap(filling_);
    filling_.clear();
    membersStarted_ = true;
    if (threadFailed_) {
        compress(input_, compressed_);
        out_.append(compressed_);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        busy_ = true;
    }
    changed_.notify_all();
}

std::string_view GzipSink::process(std::string_view bytes) {
    out_.clear();
    while (!bytes.empty()) {
        const size_t room = kBlockSize - filling_.size();
        const size_t taken = bytes.size() < room ? bytes.size() : room;
        filling_.append(bytes.data(), taken);
        bytes.remove_prefix(taken);
        if (filling_.size() == kBlockSize) handOver();
    }
    return out_;
}

std::string_view GzipSink::finish() {
    out_.clear();
    collect();
    // An empty stream still becomes one (empty) member: a valid gzip file.
    if (!filling_.empty() || !membersStarted_) {
        std::string member;
        compress(filling_, member);
        filling_.clear();
        out_.append(member);
    }
    return out_;
}

}  // namespace obsforge

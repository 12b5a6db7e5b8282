/*
 * Compresses the output in fixed blocks of kBlockSize, each on a worker thread while the writer
 * fills the next. process() fills filling_. When it is full, handOver() first calls collect(),
 * which waits for the previous block and appends its bytes to out_, then swaps the new block into
 * input_. So at most one block is with the worker, and blocks reach out_ in input order. finish()
 * collects the last pending block and deflates the rest as the final block on the writer's thread,
 * then appends the CRC-32 and length trailer. The gzip header goes out with the first appended
 * block.
 */
#include "rinex/gzip_sink.h"

#include <libdeflate.h>
#include <zlib.h>

#include <system_error>

#include "rinex/deflate_join.h"

namespace obsforge {

namespace {

// Magic, deflate, no flags, no modification time, no extra flags, Unix.
constexpr unsigned char kGzipHeader[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};

// Low byte first, as the gzip trailer fields are stored: 0x12345678 becomes the bytes 78 56 34 12.
void putLittleEndian32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xff));
}

}  // namespace

GzipSink::GzipSink() {
    filling_.reserve(kBlockSize);
}

// stopping_ is set under the lock so the worker's wait predicate sees it. A worker inside
// compress() finishes that block before it next checks. The compressor is freed only after the
// join, so no thread still uses it.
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

// Only the first reason is kept; later failures do not replace it.
void GzipSink::setError(const char* reason) {
    std::lock_guard lock(mutex_);
    if (error_.empty()) error_ = reason;
}

// The CRC covers the uncompressed input so append() can combine it into the trailer. The
// compressor is allocated on first use by whichever thread compresses first. Blocks other than the
// last go through continueDeflateStream so the next block's bytes can follow them in one deflate
// stream.
void GzipSink::compress(const std::string& input, bool last, Compressed& result) {
    result.bytes.clear();
    result.inputSize = input.size();
    result.crc = libdeflate_crc32(0, input.data(), input.size());
    if (!compressor_) compressor_ = libdeflate_alloc_compressor(kLevel);
    if (!compressor_) return setError("cannot compress: out of memory");
    result.bytes.resize(libdeflate_deflate_compress_bound(compressor_, input.size()));
    const size_t size = libdeflate_deflate_compress(compressor_, input.data(), input.size(),
                                                    result.bytes.data(), result.bytes.size());
    result.bytes.resize(size);
    if (size == 0 || (!last && !continueDeflateStream(result.bytes, scratch_)))
        setError("cannot compress a block");
}

void GzipSink::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        if (stopping_) return;
        lock.unlock();
        // Only this thread touches input_, compressed_, the compressor and scratch_
        // while busy_.
        compress(input_, false, compressed_);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void GzipSink::append(const Compressed& block) {
    if (!headerWritten_) {
        out_.append(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader);
        headerWritten_ = true;
    }
    out_.append(block.bytes);
    // crc32_combine joins the running CRC with the block's CRC, given the block's input length, so
    // the trailer's CRC is that of the whole input without rereading it; from crc_ 0 and length_
    // 0, the first block's CRC is taken as it is.
    crc_ = uint32_t(crc32_combine(crc_, block.crc, z_off_t(block.inputSize)));
    length_ += block.inputSize;
}

void GzipSink::collect() {
    {
        std::unique_lock lock(mutex_);
        // Returns at once when no block is with the worker, as when no thread was started.
        changed_.wait(lock, [this] { return !busy_; });
    }
    // inputSize is 0 before the first handover and after each reset below, so nothing is appended
    // twice.
    if (compressed_.inputSize > 0) append(compressed_);
    compressed_ = Compressed{};
}

void GzipSink::handOver() {
    // The thread starts on the first full block only, so inputs shorter than kBlockSize never
    // create one.
    if (!worker_.joinable() && !threadFailed_) {
        try {
            worker_ = std::thread([this] { work(); });
        } catch (const std::system_error&) {
            threadFailed_ = true;  // compress on the writer's thread instead
        }
    }
    // The previous block must be collected before input_ is reused, since the worker reads input_
    // and writes compressed_ until busy_ drops.
    collect();
    input_.swap(filling_);
    filling_.clear();
    if (threadFailed_) {
        compress(input_, false, compressed_);
        collect();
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
        // Blocks end at fixed multiples of kBlockSize however the input is cut into pieces, which
        // is why the bytes depend on the input alone. The returned view holds only the bytes
        // finished during this call and lasts until the next call.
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
    // The rest ends the deflate stream; an empty file still gets its (empty) stream.
    Compressed last;
    // The worker is idle after collect(), so this thread may use the compressor; an empty
    // remainder still yields a final deflate block.
    compress(filling_, true, last);
    filling_.clear();
    append(last);
    putLittleEndian32(out_, crc_);
    putLittleEndian32(out_, uint32_t(length_));  // ISIZE: the length modulo 2^32
    return out_;
}

}  // namespace obsforge

#include "rinex/gzip_sink.h"

#include <zlib.h>

#include <cstring>
#include <system_error>

namespace obsforge {

namespace {

// Magic, deflate, no flags, no modification time, no extra flags, Unix.
constexpr unsigned char kGzipHeader[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};

void putLittleEndian32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xff));
}

}  // namespace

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
    if (streamReady_) deflateEnd(stream_.get());
}

std::string GzipSink::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void GzipSink::setError(const char* reason) {
    std::lock_guard lock(mutex_);
    if (error_.empty()) error_ = reason;
}

void GzipSink::compress(const std::string& input, std::string_view dictionary, bool last,
                        Compressed& result) {
    result.bytes.clear();
    result.inputSize = input.size();
    result.crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), input.size()));
    if (!streamReady_) {
        stream_ = std::make_unique<z_stream_s>();
        std::memset(stream_.get(), 0, sizeof(z_stream_s));
        // Raw deflate: the gzip header and trailer are written around all blocks.
        if (deflateInit2(stream_.get(), kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return setError("cannot compress: out of memory");
        streamReady_ = true;
    } else if (deflateReset(stream_.get()) != Z_OK) {
        return setError("cannot compress a block");
    }
    z_stream& stream = *stream_;
    if (!dictionary.empty() &&
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                             uInt(dictionary.size())) != Z_OK)
        return setError("cannot compress a block");
    result.bytes.resize(deflateBound(&stream, uLong(input.size())) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = uInt(input.size());
    size_t produced = 0;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(result.bytes.data() + produced);
        stream.avail_out = uInt(result.bytes.size() - produced);
        const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        produced = result.bytes.size() - stream.avail_out;
        if (status == Z_STREAM_ERROR) return setError("cannot compress a block");
        // A sync flush is complete when it left room in the output; the end of the
        // stream when deflate says so.
        if (last ? status == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out > 0) break;
        result.bytes.resize(result.bytes.size() * 2);
    }
    result.bytes.resize(produced);
}

void GzipSink::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        if (stopping_) return;
        lock.unlock();
        // Only this thread touches input_, dictionary_, compressed_ and the stream
        // while busy_.
        compress(input_, dictionary_, false, compressed_);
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
    crc_ = uint32_t(crc32_combine(crc_, block.crc, z_off_t(block.inputSize)));
    length_ += block.inputSize;
}

void GzipSink::collect() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
    }
    if (compressed_.inputSize > 0) append(compressed_);
    compressed_ = Compressed{};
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
    // The block before is the new one's dictionary: its last 32 KiB.
    const size_t keep = std::min(input_.size(), kDictionarySize);
    dictionary_.assign(input_, input_.size() - keep, keep);
    input_.swap(filling_);
    filling_.clear();
    if (threadFailed_) {
        compress(input_, dictionary_, false, compressed_);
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
    const size_t keep = std::min(input_.size(), kDictionarySize);
    dictionary_.assign(input_, input_.size() - keep, keep);
    // The rest ends the deflate stream; an empty file still gets its (empty) stream.
    Compressed last;
    compress(filling_, dictionary_, true, last);
    filling_.clear();
    append(last);
    putLittleEndian32(out_, crc_);
    putLittleEndian32(out_, uint32_t(length_));  // ISIZE: the length modulo 2^32
    return out_;
}

}  // namespace obsforge

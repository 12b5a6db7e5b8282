#include "rinex/deflate_join.h"

#include <zlib.h>

namespace obsforge {

namespace {

constexpr size_t kScratchSize = size_t(1) << 20;
// inflate's data_type after a Z_BLOCK stop: unused bits of the last byte taken,
// inside the stream's last block, stopped at a block boundary.
constexpr int kUnusedBits = 7;
constexpr int kLastBlock = 64;
constexpr int kBlockBoundary = 128;

// Inflates up to the next block boundary; false on damaged or cut data.
bool inflateBlock(z_stream& inflater, std::string& scratch) {
    do {
        inflater.next_out = reinterpret_cast<Bytef*>(scratch.data());
        inflater.avail_out = uInt(scratch.size());
        if (inflate(&inflater, Z_BLOCK) != Z_OK) return false;
    } while (!(inflater.data_type & kBlockBoundary));
    return true;
}

}  // namespace

bool continueDeflateStream(std::string& stream, std::string& scratch) {
    if (stream.empty()) return false;
    if (scratch.size() < kScratchSize) scratch.resize(kScratchSize);
    z_stream inflater{};
    if (inflateInit2(&inflater, -15) != Z_OK) return false;
    inflater.next_in = reinterpret_cast<Bytef*>(stream.data());
    inflater.avail_in = uInt(stream.size());
    // A block header starts with its final-block bit: the first block's at bit 0; each
    // later one right after the bits the block before used.
    size_t headerByte = 0;
    unsigned headerBit = 1;
    bool whole = true;
    while (whole && !(static_cast<unsigned char>(stream[headerByte]) & headerBit)) {
        whole = inflateBlock(inflater, scratch);
        const size_t taken = stream.size() - inflater.avail_in;
        const int unused = inflater.data_type & kUnusedBits;
        headerByte = unused ? taken - 1 : taken;
        headerBit = unused ? 0x100u >> unused : 1u;
        whole = whole && headerByte < stream.size();
    }
    // Through the last block: it must end exactly at the end of the stream.
    whole = whole && inflateBlock(inflater, scratch) && (inflater.data_type & kLastBlock) &&
            inflater.avail_in == 0;
    const int unused = inflater.data_type & kUnusedBits;
    inflateEnd(&inflater);
    if (!whole) return false;
    stream[headerByte] = char(static_cast<unsigned char>(stream[headerByte]) & ~headerBit);
    stream.back() = char(static_cast<unsigned char>(stream.back()) & (0xffu >> unused));
    // The empty stored block: its three header bits (all zero) fill the unused bits of
    // the last byte, or spill into one more; then the padding and LEN 0, NLEN 0xffff.
    if (unused < 3) stream.push_back('\0');
    stream.append("\0\0\xff\xff", 4);
    return true;
}

}  // namespace obsforge

// Fuzz entry for the log walker, the tagged-frame search and every message decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "receiver/receiver.h"

namespace {

using namespace obsforge;

// Offers the same frame to every decoder, whatever its tag. The later steps run only when the
// matching decoder accepts it.
void decodeFrame(const uint8_t* frame, size_t size, GlonassChannelTable& channels) {
    CVelaMEAS1B measurement(channels);
    CVelaEPHEM1B ephemeris;
    CVelaALM1B almanac(channels);
    CVelaPVT1B pvt1;
    CVelaPVT2B pvt2;
    measurement.SetMessage(frame, size);
    // A GPS navigation record is built only from an accepted ephemeris, against a fixed reference
    // week.
    if (ephemeris.SetMessage(frame, size)) {
        GpsNavRecord record;
        ephemeris.MakeGpsNavRecord(record, kReferenceWeekJune2022);
    }
    almanac.SetMessage(frame, size);
    // The position getters are read only after the message is accepted.
    if (pvt1.SetMessage(frame, size)) {
        (void)pvt1.GetLatitude();
        (void)pvt1.GetHeight();
    }
    pvt2.SetMessage(frame, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One channel table for this input is given to every measurement and almanac decoder, in all
    // three steps.
    GlonassChannelTable channels;

    // 1. Walk the input as a log and decode every frame found.
    {
        auto input = LogInput::fromMemory(data, size);
        std::vector<uint8_t> buffer(kMessageBufferSize);
        ReceiverIdentity identity;
        FrameObserver observer;
        // The guard bounds the loop at 2^20 reads in case the reader never reports the end.
        for (int guard = 0; guard < 1 << 20; ++guard) {
            int result =
                ReadNextMessage(*input, buffer.data(), int(buffer.size()), identity, &observer);
            if (result == 0) break;
            // Only a positive result is a frame length. Other nonzero results are skipped and
            // reading goes on.
            if (result > 0) decodeFrame(buffer.data(), size_t(result), channels);
        }
    }

    // 2. Search the input for each decoded tag, as the later passes do.
    for (const char* tag : {"[MEAS1B]", "[EPHEM1B]", "[ALM1B]"}) {
        auto input = LogInput::fromMemory(data, size);
        CVelaMEAS1B measurement(channels);
        CVelaEPHEM1B ephemeris;
        CVelaALM1B almanac(channels);
        CVelaMessageBase* message =
            std::strcmp(tag, "[MEAS1B]") == 0    ? static_cast<CVelaMessageBase*>(&measurement)
            : std::strcmp(tag, "[EPHEM1B]") == 0 ? static_cast<CVelaMessageBase*>(&ephemeris)
                                                 : static_cast<CVelaMessageBase*>(&almanac);
        for (int guard = 0; guard < 1 << 20; ++guard) {
            // Odd-sized inputs pass 40960 and even ones -1, so both forms of the second argument
            // are reached.
            int result = message->ReadMessage(*input, size % 2 ? 40960 : -1);
            // Any result other than end of file keeps reading, within the guard.
            if (result == kEndOfFile) break;
        }
    }

    // 3. Hand the raw bytes to each decoder behind each tag, unverified.
    if (size > 0 && size < 8192) {
        static const char* const kTags[] = {"[MEAS1B]", "[EPHEM1B]", "[ALM1B]", "[PVT1B]",
                                            "[PVT2B]"};
        for (const char* tag : kTags) {
            // The frame is just the tag followed by the input, with no framing or check, so each
            // decoder parses the raw bytes as a body.
            std::vector<uint8_t> frame(tag, tag + std::strlen(tag));
            frame.insert(frame.end(), data, data + size);
            decodeFrame(frame.data(), frame.size(), channels);
        }
    }
    return 0;
}

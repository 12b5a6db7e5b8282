// A quality check straight from a log, in one pass: no RINEX is written.
#include <vector>

#include "epoch/obs_epoch.h"
#include "qc/quality_check.h"
#include "receiver/alm1b.h"
#include "receiver/framing.h"
#include "receiver/meas1b.h"
#include "receiver/pvt.h"

namespace obsforge {

namespace {
constexpr double kDegree = 3.1415926535897932 / 180.0;
}  // namespace

QualityReport checkLog(LogInput& input, const QualityOptions& options, const std::string& logName) {
    QualityCheck check(options);
    GlonassChannelTable channels;
    CVelaMEAS1B measurement(channels);
    CVelaEPHEM1B ephemeris;
    CVelaALM1B almanac(channels);
    CVelaPVT1B pvt1;
    CVelaPVT2B pvt2;
    ObsEpoch epoch;
    ReceiverIdentity identity;
    std::vector<uint8_t> buffer(kMessageBufferSize);

    // First everything but the measurements, in the order a conversion hands it
    // to the check: the position solutions (the first places the receiver), the
    // leap seconds, then every ephemeris. Each epoch is then checked against the
    // same sets however the log is read, including the sets sent after it.
    std::vector<uint8_t> ephemerisFrames;
    std::vector<size_t> ephemerisEnds;
    bool leapSecondsFound = false;
    input.rewind();
    for (;;) {
        const int length = ReadNextMessage(input, buffer.data(), int(buffer.size()), identity);
        if (length == 0) break;
        if (length < 0) continue;
        const uint8_t* frame = buffer.data();
        const size_t size = size_t(length);
        if (frameHasTag(frame, size, CVelaEPHEM1B::kTag)) {
            ephemerisFrames.insert(ephemerisFrames.end(), frame, frame + size);
            ephemerisEnds.push_back(ephemerisFrames.size());
        } else if (frameHasTag(frame, size, CVelaPVT1B::kTag) ||
                   frameHasTag(frame, size, CVelaPVT2B::kTag)) {
            CVelaPVT1B& pvt =
                frameHasTag(frame, size, CVelaPVT1B::kTag) ? pvt1 : static_cast<CVelaPVT1B&>(pvt2);
            if (pvt.SetMessage(frame, size) && pvt.IsPositionValid())
                check.addPositionSolution(pvt.GetLatitude(), pvt.GetLongitude(), pvt.GetHeight());
        } else if (frameHasTag(frame, size, CVelaALM1B::kTag)) {
            // GLONASS almanacs fill the channel table the measurements are read with;
            // the first GPS page with a count gives the leap seconds for GLONASS times.
            if (almanac.SetMessage(frame, size) && !leapSecondsFound && almanac.almanacType == 0 &&
                almanac.leapSeconds > 0) {
                check.setLeapSeconds(almanac.leapSeconds);
                leapSecondsFound = true;
            }
        }
    }
    size_t begin = 0;
    for (const size_t end : ephemerisEnds) {
        if (ephemeris.SetMessage(ephemerisFrames.data() + begin, end - begin))
            check.addEphemeris(ephemeris);
        begin = end;
    }
    ephemerisFrames = {};

    // Then the measurements.
    double lastTime = -1;
    input.rewind();
    for (;;) {
        const int length = ReadNextMessage(input, buffer.data(), int(buffer.size()), identity);
        if (length == 0) break;
        if (length < 0) continue;
        const uint8_t* frame = buffer.data();
        const size_t size = size_t(length);
        if (frameHasTag(frame, size, CVelaMEAS1B::kTag)) {
            if (!measurement.SetMessage(frame, size)) continue;
            applyMeasurementMessage(measurement, &epoch);
            const double t = epoch.week * 604800.0 + epoch.tow;
            if (!epoch.usable || t <= lastTime) continue;
            lastTime = t;
            check.addEpoch(epoch);
        }
    }
    QualityReport report = check.finish(logName);
    report.receiver = identity;
    return report;
}

}  // namespace obsforge

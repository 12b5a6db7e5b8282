// The scan pass: one walk over the whole log that learns everything the
// headers need before any output file is opened.
#include <array>
#include <bitset>
#include <cstring>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/geodesy.h"
#include "engine/period_plan.h"
#include "receiver/ephem1b.h"
#include "receiver/pvt.h"

namespace obsforge {

void ConversionJob::scanPass(LogInput& input) {
    const int64_t size = input.size();
    sendText(kProgressTypeMessage, "1/3 Vela header");
    input.rewind();

    CVelaPVT1B pvt1;
    CVelaPVT2B pvt2;
    CVelaMEAS1B measurement(s_.glonassChannels);
    CVelaEPHEM1B ephemeris;
    CVelaALM1B almanac(s_.glonassChannels);
    EpochFilter filter(filterConfig());
    bool glonassAlmanacSeen = false;
    ObservedBits seen;
    const bool periods = job_.periodSeconds > 0;
    ReplayGuard replays;
    int percent = 0;
    std::vector<uint8_t> buffer(kMessageBufferSize);

    for (;;) {
        const int length = ReadNextMessage(input, buffer.data(), int(buffer.size()), s_.identity);
        if (length == 0) break;
        percent = updateProgress(&input, size, percent);
        if (length < 0) continue;
        pollCancel();
        const uint8_t* frame = buffer.data();
        const size_t frameSize = size_t(length);

        const bool isPvt1 = frameHasTag(frame, frameSize, CVelaPVT1B::kTag);
        if (isPvt1 || frameHasTag(frame, frameSize, CVelaPVT2B::kTag)) {
            // A listener hears every solution; otherwise the first one is all we need.
            const bool everySolution = job_.observer && job_.observer->wantsPositionSolutions();
            if (h_.positionFound && !everySolution) continue;
            CVelaPVT1B& pvt = isPvt1 ? pvt1 : static_cast<CVelaPVT1B&>(pvt2);
            if (!pvt.SetMessage(frame, frameSize) || !pvt.IsPositionValid()) continue;
            if (everySolution)
                job_.observer->positionSolution(pvt.GetLatitude(), pvt.GetLongitude(),
                                                pvt.GetHeight());
            if (h_.positionFound) continue;
            if (s_.rinex3Header.positionValid) continue;  // the user's marker position wins
            h_.rxLatRad = pvt.GetLatitude() * kDegreesToRadians;
            h_.rxLonRad = pvt.GetLongitude() * kDegreesToRadians;
            h_.rxHeight = pvt.GetHeight();
            EcefPosition position = geodeticToEcef(h_.rxLatRad, h_.rxLonRad, h_.rxHeight);
            h_.rxX = position.x;
            h_.rxY = position.y;
            h_.rxZ = position.z;
            h_.positionFound = true;
            s_.rinex3Header.positionValid = true;
            s_.rinex3Header.approxX = position.x;
            s_.rinex3Header.approxY = position.y;
            s_.rinex3Header.approxZ = position.z;
        } else if (frameHasTag(frame, frameSize, CVelaEPHEM1B::kTag)) {
            if (!ephemeris.SetMessage(frame, frameSize)) continue;
            const bool replay =
                periods && replays.isReplay(input, ephemeris.GetWeek(), ephemeris.GetTimeOfWeekMs(),
                                            input.position() - 1);
            switch (ephemeris.ephemerisType) {
                case kEphemerisGps:
                    h_.ephSats[kGpsIndex].insert(ephemeris.satNumber);
                    if (periods && !replay)
                        job_.periodPlan.noteEphemeris(kGpsIndex, ephemeris.satNumber,
                                                      ephemeris.GetWeek(),
                                                      ephemeris.GetTimeOfWeekMs());
                    break;
                case kEphemerisGlonass:
                    h_.ephSats[kGlonassIndex].insert(ephemeris.satNumber);
                    if (periods && !replay)
                        job_.periodPlan.noteEphemeris(kGlonassIndex, ephemeris.satNumber,
                                                      ephemeris.GetWeek(),
                                                      ephemeris.GetTimeOfWeekMs());
                    break;
                case kEphemerisGalileo:
                    h_.ephSats[kGalileoIndex].insert(ephemeris.satNumber);
                    if (periods && !replay)
                        job_.periodPlan.noteEphemeris(kGalileoIndex, ephemeris.satNumber,
                                                      ephemeris.GetWeek(),
                                                      ephemeris.GetTimeOfWeekMs());
                    break;
                default:
                    break;
            }
        } else if (frameHasTag(frame, frameSize, CVelaALM1B::kTag)) {
            if (h_.ionParamsValid && glonassAlmanacSeen) continue;
            if (!almanac.SetMessage(frame, frameSize)) continue;
            if (almanac.almanacType == 0 && !h_.ionParamsValid) {
                h_.ionoAlpha = almanac.ionoAlpha;
                h_.ionoBeta = almanac.ionoBeta;
                h_.utcA0 = almanac.utcA0;
                h_.utcA1 = almanac.utcA1;
                h_.utcRefWeek = int16_t(almanac.utcWeek);
                h_.utcRefTime = almanac.utcTot;
                // A page without a count must not undo the count already settled.
                if (almanac.leapSeconds > 0) h_.leapSeconds = almanac.leapSeconds;
                h_.ionParamsValid = true;
            } else if (almanac.almanacType == 3 && !glonassAlmanacSeen) {
                glonassAlmanacSeen = true;
                h_.gloTimeCorrection = almanac.glonassTauC;
                h_.gloTimeCorrectionValid = almanac.glonassTauCReceived;
                // Each record names its own slot; its position in the message does not.
                for (int position = 1; position <= GlonassChannelTable::kSlots; ++position) {
                    const auto& record = almanac.glonassSlots[size_t(position)];
                    if (record.slot >= 1 && record.slot <= GlonassChannelTable::kSlots) {
                        h_.gloFreqChannel[size_t(record.slot - 1)] = record.channel;
                    }
                }
            }
        } else if (frameHasTag(frame, frameSize, CVelaMEAS1B::kTag)) {
            const EpochFilter::Decision decision =
                considerMeasurement(measurement, frame, frameSize, filter, replays, input);
            if (decision == EpochFilter::Decision::Stop) break;
            if (decision == EpochFilter::Decision::Skip) continue;
            collectObservables(s_.epoch, job_.options.outputGalileoE1B, seen);
            if (periods) {
                PeriodFacts& period = job_.periodPlan.noteEpoch(s_.epoch.week, s_.epoch.tow);
                collectObservables(s_.epoch, job_.options.outputGalileoE1B, period.seen);
            }
        }
    }

    seen.copyTo(h_.obsSats, h_.obsKinds);
    if (periods) job_.periodPlan.finish();
    job_.scanEpochs = filter.acceptedCount();
    job_.scanGaps = filter.gaps();
    if (filter.anyAccepted()) {
        // Headers and file names describe the first and last epochs written.
        job_.firstWeek = filter.firstWeek();
        job_.firstTow = filter.firstTow();
        gpsToCalendar(job_.firstWeek, job_.firstTow, &h_.firstEpoch, job_.referenceWeek);
        job_.lastWeek = filter.lastWeek();
        job_.lastTow = filter.lastTow();
    }
    job_.detectedInterval = filter.interval();
    job_.scanOffGrid = filter.offGrid();
    // The spacing of the epochs written, also when the user asked for an interval.
    h_.interval = filter.interval();
    job_.intervalKnown = filter.intervalKnown();
    if (job_.intervalFromUser) job_.gridSpacing = filter.interval();
}

EpochFilter::Decision ConversionJob::considerMeasurement(CVelaMEAS1B& measurement,
                                                         const uint8_t* frame, size_t frameSize,
                                                         EpochFilter& filter, ReplayGuard& replays,
                                                         const LogInput& input) {
    if (!measurement.SetMessage(frame, frameSize)) return EpochFilter::Decision::Skip;
    replays.noteMeasurement(input, measurement.GetWeek(), measurement.GetTimeOfWeekMs(),
                            input.position() - 1);
    applyMeasurementMessage(measurement, &s_.epoch);
    if (!s_.epoch.usable) return EpochFilter::Decision::Skip;
    return filter.consider(s_.epoch.week, s_.epoch.tow);
}

}  // namespace obsforge

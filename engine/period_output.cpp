// Files per period: the output pass walks the log once, in the order the
// receiver wrote it, and writes every record into the file set of its period.
// The scan pass collected each period's header facts with the same epoch
// filter, so every header describes exactly the records that follow it. A
// finished period's files stay staged: the log's files take their final names
// together once the whole log succeeded, so a failure or a cancel keeps none.
#include <vector>

#include "engine/conversion_job.h"
#include "receiver/ephem1b.h"
#include "receiver/gps_time.h"
#include "rinex2/rinex2_obs.h"

namespace obsforge {

namespace {

// The whole log's header facts, kept while the periods borrow the header records.
struct LogFacts {
    SatelliteSets obsSats;
    ObsCodeSets obsKinds;
    CalendarTime firstEpoch, lastEpoch;
    std::string satCountText;
};

}  // namespace

int ConversionJob::openPeriod(const PeriodFacts& period) {
    // The log's ephemeris sets stay: they decide which satellites are written
    // with --ephemeris-only; the period's decide its navigation files.
    period.seen.copyTo(h_.obsSats, h_.obsKinds);
    gpsToCalendar(period.firstWeek, period.firstTow, &h_.firstEpoch, job_.referenceWeek);
    gpsToCalendar(period.lastWeek, period.lastTow, &h_.lastEpoch, job_.referenceWeek);
    gpsToCalendar(period.startWeek, period.startTow, &job_.periodStartTime, job_.referenceWeek);
    job_.satCountText = satelliteCountText();
    job_.period = &period;
    if (const int failure = applyStationAt(period.firstWeek, period.firstTow)) return failure;
    return openFileSet();
}

int ConversionJob::writePeriodOutputs() {
    const std::vector<PeriodFacts>& periods = job_.periodPlan.periods();
    if (periods.empty()) return writeOutputs();
    const LogFacts whole{h_.obsSats, h_.obsKinds, h_.firstEpoch, h_.lastEpoch, job_.satCountText};

    size_t current = 0;
    if (const int failure = openPeriod(periods[current])) return failure;
    LogInput& input = *job_.inputFile;
    const int64_t size = input.size();
    input.rewind();
    sendText(kProgressTypeMessage, "2/2 Records");
    pollCancel();
    notifyOutputStarted();

    NavRecordFields fields;
    CVelaEPHEM1B ephemeris;
    CVelaMEAS1B measurement(s_.glonassChannels);
    EpochFilter filter(filterConfig());
    EpochListing listing;
    ReplayGuard replays;
    struct AheadEphemeris {
        size_t period;
        std::vector<uint8_t> frame;
    };
    std::vector<AheadEphemeris> ahead;
    EphemerisSeenSet written;  // of the open period: each period's files hold each ephemeris once
    EpochAccount account;
    // The headers name the receiver the scan settled on; a change is the scan's to find.
    ReceiverIdentity seenIdentity = s_.identity;
    std::vector<uint8_t> buffer(kMessageBufferSize);
    int percent = 0;
    measurementsWritten_ = true;
    for (;;) {
        const int length = ReadNextMessage(input, buffer.data(), int(buffer.size()), seenIdentity);
        if (length == 0) break;
        percent = updateProgress(&input, size, percent);
        if (length < 0) continue;
        const uint8_t* frame = buffer.data();
        const size_t frameSize = size_t(length);
        if (frameHasTag(frame, frameSize, CVelaEPHEM1B::kTag)) {
            if (!ephemeris.SetMessage(frame, frameSize)) continue;
            if (replays.isReplay(input, ephemeris.GetWeek(), ephemeris.GetTimeOfWeekMs(),
                                 input.position() - 1))
                continue;
            if (job_.observer && job_.writtenSpan.holdsEphemeris(ephemerisTime(ephemeris)))
                job_.observer->ephemeris(ephemeris);
            // Its own period, and the later ones it is still in force for at their start.
            const int period = job_.periodPlan.ephemerisPeriod(
                current, gpsMilliseconds(ephemeris.GetWeek(), ephemeris.GetTimeOfWeekMs()));
            std::vector<size_t> targets = job_.periodPlan.periodsInForce(ephemerisKey(ephemeris));
            if (period >= 0) targets.push_back(size_t(period));
            for (const size_t target : targets) {
                if (target == current) {
                    writeEphemeris(ephemeris, fields, written);
                } else if (target > current) {
                    // Kept until the files of its period open.
                    ahead.push_back({target, std::vector<uint8_t>(frame, frame + frameSize)});
                }
            }
            continue;
        }
        if (!frameHasTag(frame, frameSize, CVelaMEAS1B::kTag)) continue;
        bool replayed = false;
        const bool decoded =
            decodeMeasurement(measurement, frame, frameSize, replays, input, &replayed);
        if (!admitEpoch(decoded, replayed, input.position(), filter, account)) continue;
        if (job_.periodPlan.opensNext(current, s_.epoch.week, s_.epoch.tow)) {
            if (!closeOutputFiles()) return failedToFinish();
            holdClosedFiles();
            if (const int failure = openPeriod(periods[++current])) return failure;
            written = EphemerisSeenSet();
            for (const AheadEphemeris& early : ahead) {
                if (early.period == current &&
                    ephemeris.SetMessage(early.frame.data(), early.frame.size()))
                    writeEphemeris(ephemeris, fields, written);
            }
            std::erase_if(
                ahead, [current](const AheadEphemeris& early) { return early.period <= current; });
        }
        writeAdmittedEpoch(job_.obsFile.isOpen() ? &job_.obsFile : nullptr, listing);
        // A full disk ends the pass at once instead of formatting the rest for nothing.
        if (!outputsHealthy()) break;
    }
    gapsWritten_ = filter.gaps();
    if (!outputsHealthy()) return failedToFinish();
    noteLeftOutSpans(account);

    // The run's summary speaks of the whole log.
    job_.period = nullptr;
    h_.obsSats = whole.obsSats;
    h_.obsKinds = whole.obsKinds;
    h_.firstEpoch = whole.firstEpoch;
    h_.lastEpoch = whole.lastEpoch;
    job_.satCountText = whole.satCountText;
    s_.rinex3.buildRinex3ObsTypes(h_.obsKinds, job_.options);
    return 0;
}

}  // namespace obsforge

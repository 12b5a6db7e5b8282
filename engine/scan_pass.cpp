// The scan pass: one walk over the whole log that learns everything the
// headers need before any output file is opened.
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/geodesy.h"
#include "engine/period_plan.h"
#include "receiver/ephem1b.h"
#include "receiver/pvt.h"
#include "rinex2/rinex2_obs.h"

namespace obsforge {

namespace {

// The observables of an accepted epoch. A satellite counts as observed through
// its primary signal: L1 C/A, G1 C/A, and Galileo E1 B+C.
// Only satellites the record writers list are counted, so the header's
// satellite count agrees with the records.
void collectObservables(const ObsEpoch& epoch, const HeaderFields& header,
                        const OutputOptions& options, ObservedBits& seen) {
    // Marks the GPS slots whose observation sits in the second code position (pRange) rather than
    // the first (range): slots 1, 5 and 6. For slot 5, for example, its group is counted only when
    // pRangeValid is set, while slot 4 needs rangeValid.
    static constexpr bool kSecondPosition[9] = {false, true, false, false, false,
                                                true,  true, false, false};
    // E1 B on its own counts toward the observed kinds only when the option asks for it to be
    // written.
    const bool galileoE1B = options.outputGalileoE1B;
    for (const SatObs& sat : epoch.gpsSats) {
        if (!isListable(sat, header, options, kGpsIndex)) continue;
        // A listable GPS satellite always adds itself and group 0 without slot 0 being checked
        // here; the other slots add their groups only when their own range or second-position
        // range is valid.
        seen.sats[kGpsIndex].set(sat.prn);
        seen.addGroup(kGpsIndex, 0);
        for (int slot = 1; slot < kGpsSlots; ++slot) {
            const SigObs& sig = sat.sig[size_t(slot)];
            if (kSecondPosition[slot] ? sig.pRangeValid : sig.rangeValid)
                seen.addGroup(kGpsIndex, slot);
        }
    }
    for (const SatObs& sat : epoch.gloSats) {
        if (!isListable(sat, header, options, kGlonassIndex)) continue;
        seen.sats[kGlonassIndex].set(sat.prn);
        seen.addGroup(kGlonassIndex, 0);
        // GLONASS slots 1 and 3 are read through pRangeValid and slot 2 through rangeValid, the
        // same split the GPS table uses for its P codes.
        if (sat.sig[1].pRangeValid) seen.addGroup(kGlonassIndex, 1);
        if (sat.sig[2].rangeValid) seen.addGroup(kGlonassIndex, 2);
        if (sat.sig[3].pRangeValid) seen.addGroup(kGlonassIndex, 3);
    }
    for (const SatObs& sat : epoch.galSats) {
        if (!isListable(sat, header, options, kGalileoIndex)) continue;
        // A Galileo satellite joins the satellite set only through a valid E1 B+C in slot 1; E1 B
        // or later signals alone still add their groups but leave the satellite uncounted.
        if (sat.sig[0].rangeValid && galileoE1B) seen.addGroup(kGalileoIndex, 0);
        if (sat.sig[1].rangeValid) {
            seen.sats[kGalileoIndex].set(sat.prn);
            seen.addGroup(kGalileoIndex, 1);
        }
        for (int slot = 2; slot < kGalileoSlots; ++slot) {
            // From slot 2 on, the Galileo slot is turned into a group through slotToGroup instead
            // of being used as the group number directly, as GPS and GLONASS do.
            if (sat.sig[size_t(slot)].rangeValid)
                seen.addGroup(kGalileoIndex, slotToGroup(kSysGalileo, slot));
        }
    }
}

bool sameReceiver(const ReceiverIdentity& a, const ReceiverIdentity& b) {
    // Only serial and type are compared, so a firmware change alone is not treated as another
    // receiver.
    return a.serial == b.serial && a.type == b.type;
}

}  // namespace

double ConversionJob::ephemerisTime(const CVelaEPHEM1B& ephemeris) {
    // Seconds since the GPS origin. With a 604800-second week, week 2000 and 3 600 000 ms give 1
    // 209 600 000 + 3600 = 1 209 603 600 s.
    return ephemeris.GetWeek() * kSecondsPerWeek + ephemeris.GetTimeOfWeekMs() * 0.001;
}

EphemerisKey ConversionJob::ephemerisKey(const CVelaEPHEM1B& ephemeris) {
    // Unlike ephemerisTime, the key carries the time as gpsMilliseconds rather than as double
    // seconds.
    return {ephemerisConstellationIndex(ephemeris.ephemerisType), ephemeris.satNumber,
            gpsMilliseconds(ephemeris.GetWeek(), ephemeris.GetTimeOfWeekMs())};
}

void ConversionJob::collectEphemerisSatellites(LogInput& input) {
    // Rewinding before and after leaves the input at its start both for this walk and for whatever
    // reads it next.
    input.rewind();
    CVelaEPHEM1B ephemeris;
    for (;;) {
        const int result = ephemeris.ReadMessage(input, -1);
        if (result == kEndOfFile) break;
        pollCancel();
        // Any nonzero result other than end of file skips only that message; the walk goes on to
        // the next one.
        if (result != 0) continue;
        const int index = ephemerisConstellationIndex(ephemeris.ephemerisType);
        // A negative constellation index is skipped; any other adds the satellite to that
        // constellation's entry.
        if (index >= 0) h_.ephSats[size_t(index)].insert(ephemeris.satNumber);
    }
    input.rewind();
}

void ConversionJob::scanPass(LogInput& input) {
    const int64_t size = input.size();
    sendText(kProgressTypeMessage, "1/3 Vela header");
    // Starts from the beginning, whatever position earlier reads left behind.
    input.rewind();

    CVelaPVT1B pvt1;
    CVelaPVT2B pvt2;
    CVelaMEAS1B measurement(s_.glonassChannels);
    CVelaEPHEM1B ephemeris;
    CVelaALM1B almanac(s_.glonassChannels);
    // The filter decides which epochs are written and keeps their count, first and last times,
    // interval and gaps; everything read from it after the loop depends on each epoch passing
    // through considerEpoch.
    EpochFilter filter(filterConfig());
    bool glonassAlmanacSeen = false;
    ObservedBits seen;
    const bool periods = job_.periodPlan.active();
    // The same guard is handed to decodeMeasurement and asked about ephemerides, so both message
    // kinds are judged against one record of what has been read.
    ReplayGuard replays;
    int percent = 0;
    std::vector<uint8_t> buffer(kMessageBufferSize);
    // The receiver the written epochs come from names the headers; a log whose
    // receiver changes part-way is written up to the change.
    ReceiverIdentity seenIdentity = s_.identity;
    struct Sighting {
        int index;
        int satellite;
        double time;
    };
    // Every ephemeris sighting, replays included, kept with its time so that navigation satellites
    // can be chosen once the written span is known after the walk.
    std::vector<Sighting> ephemerides;
    size_t ephemeridesBeforeFirst = 0;  // ephemeris messages logged before the first epoch written
    // An epoch far ahead of the one before it waits for the next: it is either
    // a glitch, left out, or the first after a gap in the recording.
    struct HeldEpoch {
        ObsEpoch epoch;
        // The input position just after the held epoch's message, reported with it if it turns out
        // to be an outlier.
        int64_t position;
        size_t ephemerides;  // ephemeris messages logged before it
    };
    std::optional<HeldEpoch> held;
    // Only accepted epochs reach collectObservables; an epoch outside the time window is counted
    // separately, and any other refusal leaves no trace here.
    auto considerEpoch = [&](const ObsEpoch& epoch, size_t ephemeridesBefore) {
        const EpochFilter::Decision decision = filter.consider(epoch.week, epoch.tow);
        if (decision == EpochFilter::Decision::OutsideWindow) ++job_.scanOutsideWindow;
        if (decision != EpochFilter::Decision::Accept) return;
        // acceptedCount() is 1 only right after the first acceptance, so the ephemeris count
        // before the first written epoch is captured once.
        if (filter.acceptedCount() == 1) ephemeridesBeforeFirst = ephemeridesBefore;
        collectObservables(epoch, h_, job_.options, seen);
        if (periods) {
            PeriodFacts& period =
                job_.periodPlan.noteEpoch(epoch.week, epoch.tow, ephemeridesBefore);
            // With period planning on, the same epoch also feeds its file set's own observed bits,
            // so each set's header can list only what it contains.
            collectObservables(epoch, h_, job_.options, period.seen);
        }
    };

    for (;;) {
        const int length = ReadNextMessage(input, buffer.data(), int(buffer.size()), seenIdentity);
        // A length of 0 ends the log; a negative length is a message that is skipped after
        // progress is updated, so skipped bytes still move the progress.
        if (length == 0) break;
        percent = updateProgress(&input, size, percent);
        if (length < 0) continue;
        pollCancel();
        // Once otherReceiverFrom is set, no later identity is checked. A change before any epoch
        // is accepted, or from a blank starting identity, just adopts the new receiver instead of
        // cutting the log.
        if (job_.otherReceiverFrom < 0 && !sameReceiver(seenIdentity, s_.identity)) {
            const bool known = !s_.identity.serial.empty() || !s_.identity.type.empty();
            if (filter.anyAccepted() && known) {
                // From this position on, measurement messages are skipped below, so every written
                // epoch comes from the first receiver.
                job_.otherReceiverFrom = input.position();
                job_.otherReceiverText = seenIdentity.type + " " + seenIdentity.serial;
            } else {
                s_.identity = seenIdentity;
            }
        }
        const uint8_t* frame = buffer.data();
        const size_t frameSize = size_t(length);

        const bool isPvt1 = frameHasTag(frame, frameSize, CVelaPVT1B::kTag);
        if (isPvt1 || frameHasTag(frame, frameSize, CVelaPVT2B::kTag)) {
            // A listener hears every solution; otherwise the first one is all we need.
            const bool everySolution = job_.observer && job_.observer->wantsPositionSolutions();
            // Once a position is found and nobody listens, later solutions are skipped before they
            // are decoded.
            if (h_.positionFound && !everySolution) continue;
            // CVelaPVT2B is used through its CVelaPVT1B base, so both messages share the decoding
            // and getters below.
            CVelaPVT1B& pvt = isPvt1 ? pvt1 : static_cast<CVelaPVT1B&>(pvt2);
            if (!pvt.SetMessage(frame, frameSize) || !pvt.IsPositionValid()) continue;
            // The listener gets every valid solution, even after the header position is settled or
            // when the user gave one.
            if (everySolution)
                job_.observer->positionSolution(pvt.GetLatitude(), pvt.GetLongitude(),
                                                pvt.GetHeight());
            if (h_.positionFound) continue;
            if (s_.rinex3Header.positionValid) continue;  // the user's marker position wins
            // The first valid solution is stored in radians and, through geodeticToEcef, as ECEF
            // coordinates in both the scan header and the RINEX 3 header record.
            h_.rxLatRad = pvt.GetLatitude() * kDegreesToRadians;
            h_.rxLonRad = pvt.GetLongitude() * kDegreesToRadians;
            h_.rxHeight = pvt.GetHeight();
            EcefPosition position = geodeticToEcef(h_.rxLatRad, h_.rxLonRad, h_.rxHeight);
            h_.rxX = position.x;
            h_.rxY = position.y;
            h_.rxZ = position.z;
            h_.positionFound = true;
            // Setting positionValid makes the check above skip any later solution too.
            s_.rinex3Header.positionValid = true;
            s_.rinex3Header.approxX = position.x;
            s_.rinex3Header.approxY = position.y;
            s_.rinex3Header.approxZ = position.z;
        } else if (frameHasTag(frame, frameSize, CVelaEPHEM1B::kTag)) {
            if (!ephemeris.SetMessage(frame, frameSize)) continue;
            // With an observer, the raw message is kept before the constellation check, so
            // unconverted constellations are kept as well.
            if (job_.observer) job_.keptEphemerides.add(frame, frameSize);
            const int index = ephemerisConstellationIndex(ephemeris.ephemerisType);
            if (index < 0) continue;
            h_.ephSats[size_t(index)].insert(ephemeris.satNumber);
            // The sighting is recorded before the replay check, so a replayed copy still counts
            // toward navSats.
            ephemerides.push_back({index, ephemeris.satNumber, ephemerisTime(ephemeris)});
            // A replayed ephemeris is left out of the history and the period plan but stays in
            // ephSats and the sightings.
            if (replays.isReplay(input, ephemeris.GetWeek(), ephemeris.GetTimeOfWeekMs(),
                                 input.position() - 1))
                continue;
            job_.ephemerisHistory.note(
                {index, ephemeris.satNumber,
                 gpsMilliseconds(ephemeris.GetWeek(), ephemeris.GetTimeOfWeekMs()),
                 ephemerisReferenceSeconds(ephemeris, h_.leapSeconds)});
            if (periods)
                job_.periodPlan.noteEphemeris(index, ephemeris.satNumber, ephemeris.GetWeek(),
                                              ephemeris.GetTimeOfWeekMs());
        } else if (frameHasTag(frame, frameSize, CVelaALM1B::kTag)) {
            // Once both the ionosphere page and a GLONASS page are taken, further almanacs are not
            // decoded at all.
            if (h_.ionParamsValid && glonassAlmanacSeen) continue;
            if (!almanac.SetMessage(frame, frameSize)) continue;
            // Only the first type 0 page fills the ionosphere and UTC parameters; ionParamsValid
            // shuts out the later ones.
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
            // Decoding comes before the receiver-change check, so s_.epoch and the replay guard
            // are updated for every measurement message, even ones then skipped.
            const bool usable =
                decodeMeasurement(measurement, frame, frameSize, replays, input) && s_.epoch.usable;
            if (job_.otherReceiverFrom >= 0) continue;
            if (!usable || beforeWrittenEpochs()) continue;
            // Counted before the listable-satellite check, so an epoch with nothing to list still
            // counts as usable.
            ++job_.scanUsableEpochs;
            if (!hasListableSatellite(s_.epoch, h_, job_.options)) continue;
            // A held epoch is settled by the one after it: both gaps are measured from the last
            // accepted epoch, and outlierAhead decides whether the held one is recorded as an
            // outlier with its position or accepted now.
            if (held) {
                const double heldAfterLast =
                    filter.secondsAfterLast(held->epoch.week, held->epoch.tow);
                const double afterLast = filter.secondsAfterLast(s_.epoch.week, s_.epoch.tow);
                if (outlierAhead(heldAfterLast, afterLast)) {
                    job_.outlierEpochs.push_back(
                        {held->position, held->epoch.week, held->epoch.tow, heldAfterLast});
                } else {
                    considerEpoch(held->epoch, held->ephemerides);
                }
                held.reset();
            }
            // An epoch can only be far ahead after a first acceptance. The ephemeris count taken
            // now travels with it, so a late acceptance still sees the ephemerides logged before
            // it.
            if (filter.anyAccepted() &&
                filter.secondsAfterLast(s_.epoch.week, s_.epoch.tow) > kFarAheadSeconds) {
                held.emplace(HeldEpoch{s_.epoch, input.position(), job_.ephemerisHistory.size()});
                continue;
            }
            considerEpoch(s_.epoch, job_.ephemerisHistory.size());
        }
    }
    // The log's last epoch has none after it to tell a glitch from a jump.
    if (held) considerEpoch(held->epoch, held->ephemerides);

    // Only after the walk do the accumulated bits become the header's satellite and observation
    // lists.
    seen.copyTo(h_.obsSats, h_.obsKinds);
    if (periods) {
        // Equipment cuts are settled against the gathered periods before the plan is finished with
        // the ephemeris history.
        settleEquipmentCuts();
        job_.periodPlan.finish(job_.ephemerisHistory);
    }
    job_.scanEpochs = filter.acceptedCount();
    job_.scanGaps = filter.gaps();
    if (filter.anyAccepted()) {
        // Headers and file names describe the first and last epochs written.
        job_.firstWeek = filter.firstWeek();
        job_.firstTow = filter.firstTow();
        // The first epoch in calendar form, for headers and file names.
        gpsToCalendar(job_.firstWeek, job_.firstTow, &h_.firstEpoch, job_.referenceWeek);
        job_.lastWeek = filter.lastWeek();
        job_.lastTow = filter.lastTow();
        job_.writtenSpan = WrittenSpan::of(filter.firstWeek(), filter.firstTow(), filter.lastWeek(),
                                           filter.lastTow());
        // Navigation files hold the ephemerides that belong to the epochs written.
        for (const Sighting& sighting : ephemerides) {
            if (job_.writtenSpan.holdsEphemeris(sighting.time))
                job_.navSats[size_t(sighting.index)].insert(sighting.satellite);
        }
        // And those in force at the first epoch, however long before it they came.
        const int64_t firstMs = std::llround(job_.writtenSpan.first * 1000.0);
        for (const EphemerisKey& key :
             job_.ephemerisHistory.inForceAt(firstMs, ephemeridesBeforeFirst, seen.sats)) {
            job_.navSats[size_t(key.constellation)].insert(key.satellite);
            job_.ephemeridesInForce.insert(key);
        }
    }
    job_.detectedInterval = filter.interval();
    job_.scanOffGrid = filter.offGrid();
    // The spacing of the epochs written, also when the user asked for an interval.
    h_.interval = filter.interval();
    job_.intervalKnown = filter.intervalKnown();
    // With a user interval, the grid spacing is also taken from the filter.
    if (job_.intervalFromUser) job_.gridSpacing = filter.interval();
}

// Returns false only when the message does not decode, before the replay guard sees it. A replay
// is reported only through replayed, which may be null, and the epoch is rebuilt from the message
// either way; scanPass reads s_.epoch.usable for the outcome.
bool ConversionJob::decodeMeasurement(CVelaMEAS1B& measurement, const uint8_t* frame,
                                      size_t frameSize, ReplayGuard& replays, const LogInput& input,
                                      bool* replayed) {
    if (!measurement.SetMessage(frame, frameSize)) return false;
    const bool replay = replays.noteMeasurement(
        input, measurement.GetWeek(), measurement.GetTimeOfWeekMs(), input.position() - 1);
    if (replayed) *replayed = replay;
    applyMeasurementMessage(measurement, &s_.epoch);
    return true;
}

}  // namespace obsforge

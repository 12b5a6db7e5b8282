// The output pass: every ephemeris of the log, then every measurement epoch
// the filter accepts, written as records of both RINEX versions.
#include <cstdio>

#include "engine/conversion_job.h"
#include "engine/conversion_summary.h"
#include "engine/ephemeris_seen.h"
#include "receiver/ephem1b.h"
#include "receiver/gps_time.h"
#include "rinex2/rinex2_nav.h"
#include "rinex2/rinex2_obs.h"

namespace obsforge {

void ConversionJob::outputPass(LogInput& input) {
    const int64_t size = input.size();
    // An observer that reads into memory may not need both passes.
    ConversionObserver* observer = job_.observer;
    notifyOutputStarted();
    const bool navFiles =
        job_.gpsNavFile.isOpen() || job_.galNavFile.isOpen() || job_.gloNavFile.isOpen() ||
        (job_.options.writeRinex3 && (s_.rinex3.file(Rinex3File::kGpsNav).isOpen() ||
                                      s_.rinex3.file(Rinex3File::kGalNav).isOpen() ||
                                      s_.rinex3.file(Rinex3File::kGloNav).isOpen()));
    const bool obsFiles =
        job_.obsFile.isOpen() || (job_.options.writeRinex3 && s_.rinex3.obsFile().isOpen());
    if (!observer || navFiles || observer->wantsNavigation()) writeEphemerides(input, size);
    measurementsWritten_ = !observer || obsFiles || observer->wantsEpochs();
    if (measurementsWritten_) writeMeasurements(input, size);
    // Navigation files get their closing line feed when they are closed.
    if (job_.options.writeRinex3) s_.rinex3.dropObsFile();
}

void ConversionJob::notifyOutputStarted() {
    if (!job_.observer) return;
    OutputContext context;
    context.leapSeconds = h_.leapSeconds;
    context.interval = job_.intervalKnown ? h_.interval : 0.0;
    if (s_.rinex3Header.positionValid) {
        context.positionKnown = true;
        const bool marker = !h_.positionFound;
        context.latitude = marker ? h_.markerLatRad : h_.rxLatRad;
        context.longitude = marker ? h_.markerLonRad : h_.rxLonRad;
        context.height = marker ? h_.markerHeightM : h_.rxHeight;
    }
    job_.observer->outputStarted(context);
}

void ConversionJob::writeEphemerides(LogInput& input, int64_t size) {
    input.rewind();
    sendText(kProgressTypeMessage, "2/3 Ephemeris");
    pollCancel();
    CVelaEPHEM1B ephemeris;
    NavRecordFields fields;
    EphemerisSeenSet written;
    int percent = 0;
    for (;;) {
        const int result = ephemeris.ReadMessage(input, -1);
        if (result == kEndOfFile) break;
        percent = updateProgress(&input, size, percent);
        // A damaged frame, or one whose decoding was refused, is passed over:
        // the object would still hold the previous ephemeris.
        if (result != 0) continue;
        if (!job_.writtenSpan.holdsEphemeris(ephemerisTime(ephemeris)) &&
            !job_.ephemeridesInForce.contains(ephemerisKey(ephemeris)))
            continue;
        if (job_.observer) job_.observer->ephemeris(ephemeris);
        writeEphemeris(ephemeris, fields, written);
    }
}

void ConversionJob::writeEphemeris(const CVelaEPHEM1B& ephemeris, NavRecordFields& fields,
                                   EphemerisSeenSet& alreadyWritten) {
    const NavWriteOptions navOptions = navWriteOptions();
    OutputFile* rinex2File = nullptr;
    Rinex3File rinex3Kind;
    int index;
    int issueOfData = -1;
    bool made = false;
    switch (ephemeris.ephemerisType) {
        case kEphemerisGps: {
            if (ephemeris.satNumber >= 33) return;
            GpsNavRecord record;
            ephemeris.MakeGpsNavRecord(record, job_.referenceWeek);
            made = makeGpsNavFields(ephemeris.satNumber, record, navOptions, fields);
            issueOfData = record.iode;
            rinex2File = &job_.gpsNavFile;
            rinex3Kind = Rinex3File::kGpsNav;
            index = kGpsIndex;
            break;
        }
        case kEphemerisGlonass:
            made = makeGloNavFields(ephemeris.satNumber, ephemeris.glonassRecord, h_, navOptions,
                                    fields);
            rinex2File = &job_.gloNavFile;
            rinex3Kind = Rinex3File::kGloNav;
            index = kGlonassIndex;
            break;
        case kEphemerisGalileo:
            made =
                makeGalNavFields(ephemeris.satNumber, ephemeris.galileoRecord, navOptions, fields);
            issueOfData = ephemeris.galileoRecord.iodNav;
            rinex2File = &job_.galNavFile;
            rinex3Kind = Rinex3File::kGalNav;
            index = kGalileoIndex;
            break;
        default:
            return;
    }
    if (!made) return;
    if (!alreadyWritten.firstTime(fields.system, fields.satellite, fields.epoch, issueOfData))
        return;
    if (job_.observer) job_.observer->navigationRecord(fields);
    bool written = false;
    if (rinex2File->isOpen()) written = writeRinex2NavRecord(*rinex2File, fields);
    OutputFile& file3 = s_.rinex3.file(rinex3Kind);
    if (job_.options.writeRinex3 && file3.isOpen())
        written = s_.rinex3Nav.writeNavRecord(file3, fields) || written;
    if (written) ++navRecordsWritten_[size_t(index)];
}

void LeftOutSpan::add(int week, double tow) {
    const double time = week * kSecondsPerWeek + tow;
    if (count == 0 || time < first) first = time, firstWeek = week, firstTow = tow;
    if (count == 0 || time > last) last = time, lastWeek = week, lastTow = tow;
    ++count;
}

namespace {

std::string gpsTimeText(int week, double tow, int referenceWeek) {
    const std::string calendar = calendarText(week, tow, referenceWeek);
    char text[64];
    std::snprintf(text, sizeof text, "GPS week %d, %.3f s", week, tow);
    return calendar.empty() ? std::string(text) : calendar + " GPS time (" + text + ")";
}

std::string spanNote(const LeftOutSpan& span, const std::string& why, int referenceWeek) {
    return std::to_string(span.count) + " epoch" + (span.count == 1 ? "" : "s") + " from " +
           gpsTimeText(span.firstWeek, span.firstTow, referenceWeek) + " to " +
           gpsTimeText(span.lastWeek, span.lastTow, referenceWeek) + " left out: " + why;
}

}  // namespace

void ConversionJob::writeMeasurements(LogInput& input, int64_t size) {
    input.rewind();
    sendText(kProgressTypeMessage, "3/3 Measurement");
    CVelaMEAS1B measurement(s_.glonassChannels);
    // The scan pass ran the same filter over the same epochs.
    EpochFilter filter(filterConfig());
    EpochListing listing;
    OutputFile* rinex2 = job_.obsFile.isOpen() ? &job_.obsFile : nullptr;
    EpochAccount account;
    int percent = 0;
    for (;;) {
        const int result = measurement.ReadMessage(input, -1);
        if (result == kEndOfFile) break;
        percent = updateProgress(&input, size, percent);
        if (result < 0) continue;  // a damaged frame: no epoch can be read from it
        if (result == 0) applyMeasurementMessage(measurement, &s_.epoch);
        if (!admitEpoch(result == 0, false, input.position(), filter, account)) continue;
        writeAdmittedEpoch(rinex2, listing);
        // A full disk ends the pass at once instead of formatting the rest for nothing.
        if (!outputsHealthy()) break;
    }
    gapsWritten_ = filter.gaps();
    noteLeftOutSpans(account);
}

bool ConversionJob::admitEpoch(bool decoded, bool replayed, int64_t position, EpochFilter& filter,
                               EpochAccount& account) {
    ConversionSummary::EpochsLeftOut& left = s_.summary.leftOut;
    if (!decoded) {
        ++left.undecodable;
        return false;
    }
    const int week = s_.epoch.week;
    const double tow = s_.epoch.tow;
    if (job_.otherReceiverFrom >= 0 && position > job_.otherReceiverFrom) {
        ++left.otherReceiver;
        account.otherReceiver.add(week, tow);
        return false;
    }
    if (!s_.epoch.usable || !hasListableSatellite(s_.epoch, h_, job_.options)) {
        ++left.noSatellite;
        return false;
    }
    // With the automatic interval, each log's own spacing is kept for the note
    // on the epochs the interval passes over.
    IntervalLoss* loss = nullptr;
    if (!job_.intervalFromUser) {
        loss = &account.intervalLoss[job_.inputFile->partAt(position - 1)];
        loss->noteEpoch(week * kSecondsPerWeek + tow);
    }
    const double sinceLast = filter.secondsAfterLast(week, tow);
    switch (filter.consider(week, tow)) {
        case EpochFilter::Decision::Accept:
            return true;
        case EpochFilter::Decision::OutsideWindow:
            ++left.outsideWindow;
            return false;
        case EpochFilter::Decision::OffGrid:
            ++left.offGrid;
            if (loss) ++loss->count;
            return false;
        case EpochFilter::Decision::BeforeFirst:
            ++left.beforeFirst;
            break;
        case EpochFilter::Decision::NotLater:
            ++left.notLater;
            break;
    }
    // A repeated epoch or a small step back is the receiver's; more than one
    // interval back is another recording. Joined logs that overlap repeat the
    // log before them: that is no recording of its own.
    if (!replayed && -sinceLast > filter.interval()) account.wentBack.add(week, tow);
    return false;
}

void ConversionJob::writeAdmittedEpoch(OutputFile* rinex2, EpochListing& listing) {
    if (!writeEpoch(rinex2, listing)) ++s_.summary.leftOut.undecodable;  // no calendar date
}

void ConversionJob::noteLeftOutSpans(const EpochAccount& account) {
    if (account.wentBack.count > 0) {
        s_.summary.notes.push_back(spanNote(
            account.wentBack, "the log's time goes back there (two recordings in one log?)",
            job_.referenceWeek));
    }
    if (account.otherReceiver.count > 0) {
        s_.summary.notes.push_back(spanNote(
            account.otherReceiver,
            "another receiver (" + job_.otherReceiverText + ") recorded them in the same log",
            job_.referenceWeek));
    }
    for (const auto& [part, loss] : account.intervalLoss) {
        if (loss.count == 0) continue;
        const std::string path = job_.inputFile ? job_.inputFile->partPath(part) : std::string();
        const std::string name =
            path.empty() ? job_.inputFileName : path.substr(path.rfind('/') + 1);
        s_.summary.notes.push_back(intervalLossNote(name, loss, h_.interval));
    }
}

bool ConversionJob::writeEpoch(OutputFile* rinex2, EpochListing& listing) {
    if (!writeRinex2ObsEpoch(rinex2, h_, s_.epoch, job_.options, listing)) return false;
    s_.rinex3.writeObsEpoch(listing, s_.epoch, job_.options);
    if (job_.observer) job_.observer->epochWritten(listing, s_.epoch);
    if (epochsWritten_ == 0) {
        firstWeekWritten_ = s_.epoch.week;
        firstTowWritten_ = s_.epoch.tow;
    }
    const std::array<long, 3> signals =
        s_.rinex3.signalObservations(listing, s_.epoch, job_.options);
    for (size_t c = 0; c < 3; ++c) signalsWritten_[c] += signals[c];
    lastWeekWritten_ = s_.epoch.week;
    lastTowWritten_ = s_.epoch.tow;
    ++epochsWritten_;
    for (int i = 0; i < listing.count; ++i) {
        switch (listing.satellites[size_t(i)].system) {
            case kSysGps:
                ++observationsWritten_[kGpsIndex];
                break;
            case kSysGlonass:
                ++observationsWritten_[kGlonassIndex];
                break;
            case kSysGalileo:
                ++observationsWritten_[kGalileoIndex];
                break;
            default:
                break;
        }
    }
    return true;
}

void ConversionJob::fillSummary() {
    ConversionSummary& summary = s_.summary;
    summary.epochs = epochsWritten_;
    summary.firstWeek = firstWeekWritten_;
    summary.firstTow = firstTowWritten_;
    summary.lastWeek = lastWeekWritten_;
    summary.lastTow = lastTowWritten_;
    summary.interval = h_.interval;
    summary.leapSeconds = h_.leapSeconds;
    summary.gaps = gapsWritten_;
    ConversionSummary::System* systems[3] = {&summary.gps, &summary.glonass, &summary.galileo};
    const uint8_t systemCodes[3] = {kSysGps, kSysGlonass, kSysGalileo};
    const Rinex3ObsTypes& types = s_.rinex3.types();
    for (size_t c = 0; c < 3; ++c) {
        ConversionSummary::System& system = *systems[c];
        system.satellites = int(h_.obsSats[c].size());
        system.satelliteEpochs = observationsWritten_[c];
        system.signalObservations = signalsWritten_[c];
        system.ephemerides = navRecordsWritten_[c];
        for (int code = 0; code < Rinex3ObsTypes::kMaxCodes; ++code) {
            if (!types.selectFlags[c][size_t(code)]) continue;
            // The header lists the 2L and E1 B groups only with their options.
            if (systemCodes[c] == kSysGps && code / 4 == 4 && !job_.options.outputFreq2L) continue;
            const std::string_view name = rinex3ObsCodeName(systemCodes[c], code);
            if (!name.empty()) system.observationTypes.emplace_back(name);
        }
    }
}

}  // namespace obsforge

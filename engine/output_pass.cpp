// The output pass walks the log once, in the order the receiver wrote it, and
// writes every record into the file set it belongs to. The file sets are the
// periods of the period plan (files per period, or the parts of a log between
// equipment changes), or the whole log as a plan of one. The scan pass
// collected each set's header facts with the same epoch filter, so every
// header describes exactly the records that follow it. A finished period's
// files stay staged: the log's files take their final names together once the
// whole log succeeded, so a failure or a cancel keeps none.
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/conversion_summary.h"
#include "engine/ephemeris_seen.h"
#include "receiver/ephem1b.h"
#include "receiver/gps_time.h"
#include "rinex2/rinex2_nav.h"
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

// What the output pass carries from record to record.
struct OutputWalk {
    // An ephemeris read before the files of its period opened.
    struct HeldEphemeris {
        size_t fileSet;
        std::vector<uint8_t> frame;
    };
    bool byPeriod = false;
    size_t current = 0;  // the open file set: the index of its period
    CVelaEPHEM1B ephemeris;
    NavRecordFields fields;
    EphemerisSeenSet written;  // of the open file set: each set's files hold each ephemeris once
    std::vector<HeldEphemeris> ahead;  // kept until the files of their period open
    ReplayGuard replays;
    size_t nextOutlier = 0;  // in JobState::outlierEpochs, which are in log order

    // Whether the measurement frame ending at `position` is an epoch the scan
    // pass found dated far ahead of the epochs around it.
    bool outlierAt(const std::vector<JobState::OutlierEpoch>& outliers, int64_t position) {
        while (nextOutlier < outliers.size() && outliers[nextOutlier].position < position)
            ++nextOutlier;
        return nextOutlier < outliers.size() && outliers[nextOutlier].position == position;
    }
};

int ConversionJob::outputPass() {
    const std::vector<PeriodFacts>& periods = job_.periodPlan.periods();
    OutputWalk walk;
    walk.byPeriod = (job_.periodSeconds > 0 || periods.size() > 1) && !periods.empty();
    const LogFacts whole{h_.obsSats, h_.obsKinds, h_.firstEpoch, h_.lastEpoch, job_.satCountText};
    if (const int failure = startFileSet(walk)) return failure;

    LogInput& input = *job_.inputFile;
    const int64_t size = input.size();
    input.rewind();
    ConversionObserver* const observer = job_.observer;
    // A whole log's observer gets every ephemeris before the first epoch (a
    // check predicts the epochs' satellites from them): the scan pass kept
    // their frames, and the walk passes over the log's own.
    const bool ephemeridesKept = !walk.byPeriod && observer;
    // A reader into memory may want only one kind of record: the other is not
    // decoded unless a file holds it. Files per period write both.
    const bool ephemeridesWanted =
        walk.byPeriod || !observer || navigationFilesOpen() || observer->wantsNavigation();
    measurementsWritten_ =
        walk.byPeriod || !observer || observationFilesOpen() || observer->wantsEpochs();
    if (walk.byPeriod) {
        sendText(kProgressTypeMessage, "2/2 Records");
        pollCancel();
        notifyOutputStarted();
    } else {
        notifyOutputStarted();
        if (ephemeridesWanted) {
            sendText(kProgressTypeMessage, "2/3 Ephemeris");
            pollCancel();
        }
        if (ephemeridesWanted && ephemeridesKept) writeKeptEphemerides(walk);
    }
    job_.keptEphemerides.clear();
    const bool walkEphemerides = ephemeridesWanted && !ephemeridesKept;

    CVelaMEAS1B measurement(s_.glonassChannels);
    EpochFilter filter(filterConfig());
    EpochFilter historyFilter(filterConfig());  // of the epochs before those written
    EpochListing listing;
    EpochAccount account;
    // The headers name the receiver the scan settled on; a change is the scan's to find.
    ReceiverIdentity seenIdentity = s_.identity;
    std::vector<uint8_t> buffer(kMessageBufferSize);
    bool measuring = false;
    int percent = 0;
    while (walkEphemerides || measurementsWritten_) {
        const int length = ReadNextMessage(input, buffer.data(), int(buffer.size()), seenIdentity);
        if (length == 0) break;
        percent = updateProgress(&input, size, percent);
        if (length < 0) continue;
        const uint8_t* frame = buffer.data();
        const size_t frameSize = size_t(length);
        // Measurements first: most frames are.
        if (!frameHasTag(frame, frameSize, CVelaMEAS1B::kTag)) {
            if (walkEphemerides && frameHasTag(frame, frameSize, CVelaEPHEM1B::kTag))
                takeEphemeris(walk, input, frame, frameSize);
            continue;
        }
        if (!measurementsWritten_) continue;
        if (!walk.byPeriod && !measuring) sendText(kProgressTypeMessage, "3/3 Measurement");
        measuring = true;
        bool replayed = false;
        const bool decoded =
            decodeMeasurement(measurement, frame, frameSize, walk.replays, input, &replayed);
        if (walk.outlierAt(job_.outlierEpochs, input.position())) continue;
        if (decoded && beforeWrittenEpochs()) {
            carryLockHistory(historyFilter, listing);
            continue;
        }
        if (!admitEpoch(decoded, replayed, input.position(), filter, account)) continue;
        if (walk.byPeriod && job_.periodPlan.opensNext(walk.current, s_.epoch.week, s_.epoch.tow)) {
            if (!closeOutputFiles()) return failedToFinish();
            holdClosedFiles();
            ++walk.current;
            if (const int failure = startFileSet(walk)) return failure;
        }
        writeAdmittedEpoch(job_.obsFile.isOpen() ? &job_.obsFile : nullptr, listing);
        // A full disk ends the pass at once instead of formatting the rest for nothing.
        if (!outputsHealthy()) break;
    }
    if (measurementsWritten_) gapsWritten_ = filter.gaps();
    // Files per period that could not be written end here; a whole log's run
    // still notes the spans it left out.
    if (walk.byPeriod && !outputsHealthy()) return failedToFinish();
    if (measurementsWritten_) noteLeftOutSpans(account);
    // Navigation files get their closing line feed when they are closed.
    if (job_.options.writeRinex3) s_.rinex3.dropObsFile();
    if (!outputsHealthy()) return failedToFinish();
    if (!walk.byPeriod) return 0;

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

// Opens the file set of the walk's current period (the whole log's set when it
// has no periods) and writes the ephemerides read for it before it opened.
int ConversionJob::startFileSet(OutputWalk& walk) {
    if (walk.byPeriod) {
        if (const int failure = openPeriod(job_.periodPlan.periods()[walk.current])) return failure;
    } else {
        // Cuts that were all joined leave one set, which may take a change's equipment.
        const std::vector<PeriodFacts>& sets = job_.periodPlan.periods();
        const int failure = sets.empty() ? applyStationAt(job_.firstWeek, job_.firstTow)
                                         : applyStationAtSet(sets[0]);
        if (failure) return failure;
        if (const int failure = openFileSet()) return failure;
    }
    walk.written = EphemerisSeenSet();
    const size_t current = walk.current;
    for (const OutputWalk::HeldEphemeris& early : walk.ahead) {
        if (early.fileSet == current &&
            walk.ephemeris.SetMessage(early.frame.data(), early.frame.size()))
            writeEphemeris(walk.ephemeris, walk.fields, walk.written);
    }
    std::erase_if(walk.ahead, [current](const OutputWalk::HeldEphemeris& early) {
        return early.fileSet <= current;
    });
    return 0;
}

int ConversionJob::applyStationAtSet(const PeriodFacts& set) {
    const int64_t seconds = set.equipmentSeconds();
    if (!set.equipmentFrom) return applyStationAt(set.firstWeek, set.firstTow);
    return applyStationAt(int(seconds / 604800), double(seconds % 604800));
}

int ConversionJob::openPeriod(const PeriodFacts& period) {
    // The log's ephemeris sets stay: they decide which satellites are written
    // with --ephemeris-only; the period's decide its navigation files.
    period.seen.copyTo(h_.obsSats, h_.obsKinds);
    gpsToCalendar(period.firstWeek, period.firstTow, &h_.firstEpoch, job_.referenceWeek);
    gpsToCalendar(period.lastWeek, period.lastTow, &h_.lastEpoch, job_.referenceWeek);
    gpsToCalendar(period.startWeek, period.startTow, &job_.periodStartTime, job_.referenceWeek);
    job_.satCountText = satelliteCountText();
    job_.period = &period;
    if (const int failure = applyStationAtSet(period)) return failure;
    return openFileSet();
}

// An ephemeris frame met by the walk.
void ConversionJob::takeEphemeris(OutputWalk& walk, const LogInput& input, const uint8_t* frame,
                                  size_t frameSize) {
    CVelaEPHEM1B& ephemeris = walk.ephemeris;
    // A damaged frame, or one whose decoding was refused, is passed over:
    // the object would still hold the previous ephemeris.
    if (!ephemeris.SetMessage(frame, frameSize)) return;
    if (walk.replays.isReplay(input, ephemeris.GetWeek(), ephemeris.GetTimeOfWeekMs(),
                              input.position() - 1))
        return;
    if (!walk.byPeriod) {
        writeLogEphemeris(walk);
        return;
    }
    if (job_.observer && job_.writtenSpan.holdsEphemeris(ephemerisTime(ephemeris)))
        job_.observer->ephemeris(ephemeris);
    // Its own period, and the later ones it is still in force for at their start.
    const int period = job_.periodPlan.ephemerisPeriod(
        walk.current, gpsMilliseconds(ephemeris.GetWeek(), ephemeris.GetTimeOfWeekMs()));
    std::vector<size_t> targets = job_.periodPlan.periodsInForce(ephemerisKey(ephemeris));
    if (period >= 0) targets.push_back(size_t(period));
    for (const size_t target : targets) {
        if (target == walk.current) {
            writeEphemeris(ephemeris, walk.fields, walk.written);
        } else if (target > walk.current) {
            walk.ahead.push_back({target, std::vector<uint8_t>(frame, frame + frameSize)});
        }
    }
}

// The whole log's navigation files hold the ephemerides of its written span
// and those in force at its first epoch.
void ConversionJob::writeLogEphemeris(OutputWalk& walk) {
    const CVelaEPHEM1B& ephemeris = walk.ephemeris;
    if (!job_.writtenSpan.holdsEphemeris(ephemerisTime(ephemeris)) &&
        !job_.ephemeridesInForce.contains(ephemerisKey(ephemeris)))
        return;
    if (job_.observer) job_.observer->ephemeris(ephemeris);
    writeEphemeris(ephemeris, walk.fields, walk.written);
}

void ConversionJob::writeKeptEphemerides(OutputWalk& walk) {
    const KeptFrames& kept = job_.keptEphemerides;
    size_t begin = 0;
    for (const size_t end : kept.ends) {
        if (walk.ephemeris.SetMessage(kept.bytes.data() + begin, end - begin))
            writeLogEphemeris(walk);
        begin = end;
    }
}

bool ConversionJob::navigationFilesOpen() const {
    const Rinex3Writer& rinex3 = s_.rinex3;
    return job_.gpsNavFile.isOpen() || job_.galNavFile.isOpen() || job_.gloNavFile.isOpen() ||
           (job_.options.writeRinex3 && (rinex3.file(Rinex3File::kGpsNav).isOpen() ||
                                         rinex3.file(Rinex3File::kGalNav).isOpen() ||
                                         rinex3.file(Rinex3File::kGloNav).isOpen()));
}

bool ConversionJob::observationFilesOpen() const {
    return job_.obsFile.isOpen() || (job_.options.writeRinex3 && s_.rinex3.obsFile().isOpen());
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

std::string outlierNote(const JobState::OutlierEpoch& outlier, int referenceWeek) {
    char ahead[64];
    std::snprintf(ahead, sizeof ahead, "%.3f s", outlier.ahead);
    return "1 epoch at " + gpsTimeText(outlier.week, outlier.tow, referenceWeek) +
           " left out: dated " + ahead +
           " after the epoch before it, while the epochs after it go on from that one (a "
           "misdated epoch)";
}

}  // namespace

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

bool ConversionJob::beforeWrittenEpochs() const {
    if (job_.writeFromMs == INT64_MIN) return false;
    return std::llround((s_.epoch.week * kSecondsPerWeek + s_.epoch.tow) * 1000.0) <
           job_.writeFromMs;
}

// An epoch before the written ones, as a conversion of the whole log would
// have written it: only its phases' lock counters are kept, for the flags of
// the first epochs written.
void ConversionJob::carryLockHistory(EpochFilter& filter, EpochListing& listing) {
    if (!s_.epoch.usable || !hasListableSatellite(s_.epoch, h_, job_.options)) return;
    if (filter.consider(s_.epoch.week, s_.epoch.tow) != EpochFilter::Decision::Accept) return;
    writeRinex2ObsEpoch(nullptr, h_, s_.epoch, job_.options, listing);
}

void ConversionJob::writeAdmittedEpoch(OutputFile* rinex2, EpochListing& listing) {
    if (!writeEpoch(rinex2, listing)) ++s_.summary.leftOut.undecodable;  // no calendar date
}

void ConversionJob::noteLeftOutSpans(const EpochAccount& account) {
    for (const JobState::OutlierEpoch& outlier : job_.outlierEpochs)
        s_.summary.notes.push_back(outlierNote(outlier, job_.referenceWeek));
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

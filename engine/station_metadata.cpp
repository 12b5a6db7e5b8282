// Station metadata from an IGS site log: the marker, the antenna and the
// receiver installed at each file set's first epoch fill the headers, and the
// receiver the log names is checked against the site log's.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>

#include "engine/conversion_job.h"
#include "engine/geodesy.h"
#include "receiver/gps_time.h"
#include "sitelog/equipment_gaps.h"

namespace obsforge {

namespace {

// 1980-01-06T00:00Z, the GPS time origin, in seconds since 1970.
constexpr int64_t kGpsOriginUtc = 315964800;
// GPS minus UTC since 2017, for placing equipment changes before the log's own count is known.
constexpr int kCurrentLeapSeconds = 18;

std::string lowerCase(std::string text) {
    // The cast to unsigned char keeps negative char values away from std::tolower, which takes
    // only unsigned char values and EOF.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

}  // namespace

void ConversionJob::addNote(const std::string& note) {
    std::vector<std::string>& notes = s_.summary.notes;
    // Notes are kept once each, in the order they were first added.
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
}

int ConversionJob::siteLogFailure(int code, const std::string& text) {
    // Every site-log failure carries the same closing sentence; the result is whatever fail
    // returns for the code.
    return fail(code, text + " - No valid files can be generated.");
}

UtcSeconds ConversionJob::utcOf(int week, double tow) const {
    // Without a positive leap count from the log, 18 s is assumed. Week 2000, tow 3600.7 and 18 s
    // give 315964800 + 1209600000 + 3600 - 18 = 1525568382; the fraction of the second is dropped.
    const int leap = h_.leapSeconds > 0 ? h_.leapSeconds : kCurrentLeapSeconds;
    return kGpsOriginUtc + int64_t(week) * 604800 + int64_t(std::floor(tow)) - leap;
}

int ConversionJob::loadSiteLog(const ConversionSettings& settings, const std::string& siteCode) {
    // Records which station options the user set, so the site log fills only the rest and a note
    // names each value the user kept.
    job_.siteLogStrict = settings.siteLogStrict;
    StationOptionsGiven& given = job_.stationOptions;
    given.site = job_.userSiteCode;
    given.markerName = !settings.markerName.empty();
    given.markerPosition = settings.useMarkerPosition;
    given.antenna = !settings.useDefaultAntenna;
    given.antennaHeight = settings.antennaHeightGiven;
    given.monument = settings.monumentGiven;
    given.receiverNumber = settings.receiverNumberGiven;
    given.country = settings.countryGiven;

    // Reading (every candidate log of a directory too) asks the cancel flag as the
    // passes do, so Ctrl-C and SIGTERM end it at once.
    const SiteLogStop stop = [this] {
        // The window's pause point is passed first, so a paused job also holds its site-log
        // reading here.
        if (job_.window) job_.window->pausePoint();
        return s_.cancelRequested.load();
    };
    const SiteLogFound found = resolveSiteLog(settings.siteLogPath, siteCode, stop);
    // A stopped search or read is handed to pollCancel before its result is looked at.
    if (found.stopped) pollCancel();
    if (found.path.empty())
        return siteLogFailure(kResultSiteLogUnusable, "No site log: " + found.reason);
    SiteLogRead read = readSiteLog(found.path, stop);
    if (read.stopped) pollCancel();
    if (!read.log) return siteLogFailure(kResultSiteLogUnusable, read.error.text());
    job_.siteLog = std::move(*read.log);
    // Minute gaps are closed once, on the stored log, before any value or equipment change is read
    // from it.
    closeMinuteGaps(*job_.siteLog);
    const SiteLog& log = *job_.siteLog;
    // The values that hold for the whole log, with their field checks.
    const SiteHeaderResult station = siteHeaderValues(log, StationEquipment{});
    // A failure here returns before any header field or note is changed.
    if (!station.values) return siteLogFailure(kResultSiteLogUnusable, station.error.text());
    const SiteHeaderValues& v = *station.values;
    addNote("Station metadata from site log " + log.path + ".");
    for (const std::string& note : log.notes) addNote(note);
    for (const std::string& note : v.notes) addNote(note);

    const std::string id = log.fourCharacterId.value;
    // Without --site, the site log's ID names the site and, lower-cased, the short name; with it,
    // a differing ID only leaves a note.
    if (!given.site) {
        h_.nameSite = id;
        job_.shortSite = lowerCase(id);
    } else if (h_.nameSite != id) {
        addNote("--site " + h_.nameSite + " wins over the site log's ID " + id + ".");
    }
    if (!given.markerName) {
        h_.markerNameText = v.markerName;
    } else if (h_.markerNameText != v.markerName) {
        addNote("--marker-name " + quoted(h_.markerNameText) + " wins over the site log's " +
                quoted(v.markerName) + ".");
    }
    // The marker number is taken as it stands; the agency only when the log gives one.
    h_.markerNumber = v.markerNumber;
    if (!v.agency.empty()) h_.agency = v.agency;
    // Version 2 names the long name's monument, receiver and country.
    const struct {
        const std::string& value;
        bool given;
        std::string& field;
        const char* option;
    } nameParts[] = {{v.nameMonument, given.monument, h_.nameMonument, "--monument"},
                     {v.nameReceiver, given.receiverNumber, h_.nameReceiver, "--receiver"},
                     {v.nameCountry, given.country, h_.nameCountry, "--country"}};
    for (const auto& part : nameParts) {
        if (part.value.empty()) continue;
        if (!part.given) {
            part.field = part.value;
        } else if (part.field != part.value) {
            // The note cites where the value came from: the nine-character ID for a version 2 log,
            // the country field otherwise.
            const std::string source =
                log.version == 2 ? log.nineCharacterId.value : "Country: " + log.country.value;
            addNote(std::string(part.option) + " " + part.field + " wins over the site log's " +
                    part.value + " (" + source + ").");
        }
    }
    if (v.hasPosition) {
        if (given.markerPosition) {
            addNote("--marker-position wins over the site log's approximate position.");
        } else {
            RinexHeaderRecord& record = s_.rinex3Header;
            // Setting positionValid on the RINEX 3 record also keeps a later scanPass from
            // replacing this position with a receiver solution.
            record.positionValid = true;
            record.approxX = h_.markerX = v.x;
            record.approxY = h_.markerY = v.y;
            record.approxZ = h_.markerZ = v.z;
            // The geodetic marker fields are derived from the same ECEF coordinates, so both forms
            // agree.
            const GeodeticPosition geodetic = ecefToGeodetic({v.x, v.y, v.z});
            h_.markerLatRad = geodetic.latitude;
            h_.markerLonRad = geodetic.longitude;
            h_.markerHeightM = geodetic.height;
        }
    }
    // The antenna values as they stand now, after the user's options, are the base every
    // stationRecordsAt call starts from.
    job_.baseAntennaSerial = h_.antennaSerial;
    job_.baseAntennaType = h_.antennaTypeText;
    job_.baseDeltaH = h_.antennaDeltaH;
    job_.baseDeltaE = h_.antennaDeltaE;
    job_.baseDeltaN = h_.antennaDeltaN;
    return 0;
}

void ConversionJob::planEquipmentCuts() {
    if (!job_.siteLog) return;
    // Equipment changes come in UTC; subtracting the GPS origin and adding the leap count gives
    // GPS seconds. A change at 1525568382 with 18 s becomes 1209603600, week 2000 at 3600 s.
    const int leap = h_.leapSeconds > 0 ? h_.leapSeconds : kCurrentLeapSeconds;
    std::vector<int64_t> cuts;
    for (UtcSeconds change : equipmentChangesWithin(*job_.siteLog, INT64_MIN / 4, INT64_MAX / 4))
        cuts.push_back(change - kGpsOriginUtc + leap);
    job_.periodPlan.setCuts(std::move(cuts));
}

std::optional<StationRecords> ConversionJob::stationRecordsAt(UtcSeconds time,
                                                              SiteLogError* error) const {
    // A site log must be loaded before this is called: job_.siteLog is dereferenced without a
    // check.
    const SiteLog& log = *job_.siteLog;
    const StationOptionsGiven& given = job_.stationOptions;
    const StationEquipment equipment = stationAt(log, time);
    const SiteHeaderResult result = siteHeaderValues(log, equipment);
    // On failure the error is copied only when the caller passed somewhere to put it, and no
    // records are returned.
    if (!result.values) {
        if (error) *error = result.error;
        return std::nullopt;
    }
    const SiteHeaderValues& v = *result.values;

    StationRecords records;
    // Records start from the base values, so a time without a site-log antenna keeps what
    // loadSiteLog saved.
    records.antennaSerial = job_.baseAntennaSerial;
    records.antennaType = job_.baseAntennaType;
    records.deltaH = job_.baseDeltaH;
    records.deltaE = job_.baseDeltaE;
    records.deltaN = job_.baseDeltaN;
    if (equipment.antenna) {
        // The site log's antenna is taken when the user gave none or named the same type;
        // otherwise the user's type stays, without a serial.
        if (!given.antenna || job_.baseAntennaType == v.antennaType) {
            records.antennaSerial = v.antennaSerial;
            records.antennaType = v.antennaType;
        } else {
            // Another antenna than the site log's: the site log's serial is not that
            // antenna's, nor is the placeholder of a log without a site log.
            records.antennaSerial.clear();
            records.notes.push_back("--antenna " + quoted(job_.baseAntennaType) +
                                    " wins over the site log's " + quoted(v.antennaType) + ".");
            if (!v.antennaSerial.empty()) {
                records.notes.push_back("The site log's antenna serial " + quoted(v.antennaSerial) +
                                        " belongs to its " + quoted(v.antennaType) +
                                        ": ANT # / TYPE gives no serial for --antenna.");
            }
        }
        // East and North always come from the site log when it has eccentricities; Up only when no
        // antenna height was given.
        if (v.hasEccentricities) {
            if (!given.antennaHeight) {
                records.deltaH = v.deltaUp;
            } else if (records.deltaH != v.deltaUp) {
                records.notes.push_back(
                    "--antenna-height wins over the site log's Up eccentricity.");
            }
            records.deltaE = v.deltaEast;
            records.deltaN = v.deltaNorth;
        }
    }

    const ReceiverIdentity& own = s_.identity;
    // The recording's own serial, firmware and type are checked against the site log's entry for
    // this time.
    records.check = checkEquipment(log, time, own.serial, own.version, own.type);
    switch (records.check.receiver.outcome) {
        case ReceiverCheckOutcome::Agrees:
        case ReceiverCheckOutcome::FirmwareDiffers:
            // The site log's IGS name; serial and firmware are the recording's own facts.
            records.receiver = ReceiverIdentity{own.serial, v.receiverType, own.version};
            break;
        case ReceiverCheckOutcome::LogUnnamed:
            // On LogUnnamed the receiver is taken wholly from the site log.
            records.receiver =
                ReceiverIdentity{v.receiverSerial, v.receiverType, v.receiverFirmware};
            break;
        case ReceiverCheckOutcome::SerialDiffers:  // the recording's own identity stays
        case ReceiverCheckOutcome::NoEntry:
            break;
    }
    return records;
}

bool StationRecords::sameRecords(const StationRecords& other) const {
    // An absent receiver becomes a dash after three line breaks, which differs from the text of
    // any present receiver whose fields hold no line breaks. Notes and the equipment check are not
    // compared.
    auto receiverText = [](const std::optional<ReceiverIdentity>& receiver) {
        return receiver ? receiver->serial + '\n' + receiver->type + '\n' + receiver->version
                        : std::string("\n\n\n-");
    };
    return antennaSerial == other.antennaSerial && antennaType == other.antennaType &&
           deltaH == other.deltaH && deltaE == other.deltaE && deltaN == other.deltaN &&
           receiverText(receiver) == receiverText(other.receiver);
}

void ConversionJob::settleEquipmentCuts() {
    if (!job_.siteLog) return;
    // Two instants show the same station only when both lookups succeed and give equal records; a
    // failed lookup counts as a difference.
    const auto sameStation = [this](int64_t gpsSecondsA, int64_t gpsSecondsB) {
        // GPS seconds are split into week and seconds of week: 1209603600 gives week 2000 and 3600
        // s.
        const auto a =
            stationRecordsAt(utcOf(int(gpsSecondsA / 604800), double(gpsSecondsA % 604800)));
        const auto b =
            stationRecordsAt(utcOf(int(gpsSecondsB / 604800), double(gpsSecondsB % 604800)));
        return a && b && a->sameRecords(*b);
    };
    // settleCuts returns each change it moved to a file set's start or end, and a note is added
    // for each below.
    const std::vector<PeriodPlan::ChangeMoved> moved = job_.periodPlan.settleCuts(sameStation);
    const std::vector<PeriodFacts>& sets = job_.periodPlan.periods();
    for (const PeriodPlan::ChangeMoved& change : moved) {
        const PeriodFacts& set = sets[change.set];
        CalendarTime first;
        gpsToCalendar(set.firstWeek, set.firstTow, &first, job_.referenceWeek);
        char from[40];
        // The set's first epoch is written as GPS calendar time; 40 bytes hold the 19 characters
        // of the format.
        std::snprintf(from, sizeof from, "%04d-%02d-%02d %02d:%02d:%02d", first.year, first.month,
                      first.day, first.hour, first.minute, int(first.second));
        const UtcSeconds utc =
            utcOf(int(change.changeSeconds / 604800), double(change.changeSeconds % 604800));
        addNote("The site log's equipment change at " + formatUtc(utc) + " falls within the " +
                (change.toStart ? "first" : "last") + " minute of the file set from " + from +
                " GPS: it takes effect at the set's " + (change.toStart ? "start." : "end."));
    }
}

int ConversionJob::applyStationAt(int week, double tow) {
    // Cleared first, so without a site log or on failure no receiver from an earlier file set
    // remains.
    job_.headerReceiver.reset();
    if (!job_.siteLog) return 0;
    SiteLogError error;
    const std::optional<StationRecords> records = stationRecordsAt(utcOf(week, tow), &error);
    if (!records) return siteLogFailure(kResultSiteLogUnusable, error.text());
    h_.antennaSerial = records->antennaSerial;
    h_.antennaTypeText = records->antennaType;
    h_.antennaDeltaH = records->deltaH;
    h_.antennaDeltaE = records->deltaE;
    h_.antennaDeltaN = records->deltaN;
    for (const std::string& note : records->notes) addNote(note);

    const EquipmentCheck& check = records->check;
    // In strict mode any disagreement fails the job with every check note joined by spaces;
    // otherwise each note goes into both the general notes and the site-log notes, once each.
    if (check.disagrees && job_.siteLogStrict) {
        std::string text;
        for (const std::string& note : check.notes) text += (text.empty() ? "" : " ") + note;
        return siteLogFailure(kResultSiteLogMismatch,
                              "The receiver or equipment disagrees with the site log: " + text);
    }
    for (const std::string& note : check.notes) {
        addNote(note);
        std::vector<std::string>& siteNotes = s_.summary.siteLogNotes;
        if (std::find(siteNotes.begin(), siteNotes.end(), note) == siteNotes.end())
            siteNotes.push_back(note);
    }
    // Set only after every check has passed.
    job_.headerReceiver = records->receiver;
    return 0;
}

}  // namespace obsforge

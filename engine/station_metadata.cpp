// Station metadata from an IGS site log: the marker, the antenna and the
// receiver installed at each file set's first epoch fill the headers, and the
// receiver the log names is checked against the site log's.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "engine/conversion_job.h"
#include "engine/geodesy.h"

namespace obsforge {

namespace {

// 1980-01-06T00:00Z, the GPS time origin, in seconds since 1970.
constexpr int64_t kGpsOriginUtc = 315964800;
// GPS minus UTC since 2017, for placing equipment changes before the log's own count is known.
constexpr int kCurrentLeapSeconds = 18;

std::string lowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

}  // namespace

void ConversionJob::addNote(const std::string& note) {
    std::vector<std::string>& notes = s_.summary.notes;
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
}

int ConversionJob::siteLogFailure(int code, const std::string& text) {
    return fail(code, text + " - No valid files can be generated.");
}

UtcSeconds ConversionJob::utcOf(int week, double tow) const {
    const int leap = h_.leapSeconds > 0 ? h_.leapSeconds : kCurrentLeapSeconds;
    return kGpsOriginUtc + int64_t(week) * 604800 + int64_t(std::floor(tow)) - leap;
}

int ConversionJob::loadSiteLog(const ConversionSettings& settings, const std::string& siteCode) {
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
        if (job_.window) job_.window->pausePoint();
        return s_.cancelRequested.load();
    };
    const SiteLogFound found = resolveSiteLog(settings.siteLogPath, siteCode, stop);
    if (found.stopped) pollCancel();
    if (found.path.empty())
        return siteLogFailure(kResultSiteLogUnusable, "No site log: " + found.reason);
    SiteLogRead read = readSiteLog(found.path, stop);
    if (read.stopped) pollCancel();
    if (!read.log) return siteLogFailure(kResultSiteLogUnusable, read.error.text());
    job_.siteLog = std::move(*read.log);
    const SiteLog& log = *job_.siteLog;
    // The values that hold for the whole log, with their field checks.
    const SiteHeaderResult station = siteHeaderValues(log, StationEquipment{});
    if (!station.values) return siteLogFailure(kResultSiteLogUnusable, station.error.text());
    const SiteHeaderValues& v = *station.values;
    addNote("Station metadata from site log " + log.path + ".");
    for (const std::string& note : log.notes) addNote(note);
    for (const std::string& note : v.notes) addNote(note);

    const std::string id = log.fourCharacterId.value;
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
            record.positionValid = true;
            record.approxX = h_.markerX = v.x;
            record.approxY = h_.markerY = v.y;
            record.approxZ = h_.markerZ = v.z;
            const GeodeticPosition geodetic = ecefToGeodetic({v.x, v.y, v.z});
            h_.markerLatRad = geodetic.latitude;
            h_.markerLonRad = geodetic.longitude;
            h_.markerHeightM = geodetic.height;
        }
    }
    job_.baseAntennaSerial = h_.antennaSerial;
    job_.baseAntennaType = h_.antennaTypeText;
    job_.baseDeltaH = h_.antennaDeltaH;
    job_.baseDeltaE = h_.antennaDeltaE;
    job_.baseDeltaN = h_.antennaDeltaN;
    return 0;
}

void ConversionJob::planEquipmentCuts() {
    if (!job_.siteLog) return;
    const int leap = h_.leapSeconds > 0 ? h_.leapSeconds : kCurrentLeapSeconds;
    std::vector<int64_t> cuts;
    for (UtcSeconds change : equipmentChangesWithin(*job_.siteLog, INT64_MIN / 4, INT64_MAX / 4))
        cuts.push_back(change - kGpsOriginUtc + leap);
    job_.periodPlan.setCuts(std::move(cuts));
}

int ConversionJob::applyStationAt(int week, double tow) {
    job_.headerReceiver.reset();
    if (!job_.siteLog) return 0;
    const SiteLog& log = *job_.siteLog;
    const StationOptionsGiven& given = job_.stationOptions;
    const UtcSeconds time = utcOf(week, tow);
    const StationEquipment equipment = stationAt(log, time);
    const SiteHeaderResult result = siteHeaderValues(log, equipment);
    if (!result.values) return siteLogFailure(kResultSiteLogUnusable, result.error.text());
    const SiteHeaderValues& v = *result.values;

    h_.antennaSerial = job_.baseAntennaSerial;
    h_.antennaTypeText = job_.baseAntennaType;
    h_.antennaDeltaH = job_.baseDeltaH;
    h_.antennaDeltaE = job_.baseDeltaE;
    h_.antennaDeltaN = job_.baseDeltaN;
    if (equipment.antenna) {
        h_.antennaSerial = v.antennaSerial;
        if (!given.antenna) {
            h_.antennaTypeText = v.antennaType;
        } else if (h_.antennaTypeText != v.antennaType) {
            addNote("--antenna " + quoted(h_.antennaTypeText) + " wins over the site log's " +
                    quoted(v.antennaType) + ".");
        }
        if (v.hasEccentricities) {
            if (!given.antennaHeight) {
                h_.antennaDeltaH = v.deltaUp;
            } else if (h_.antennaDeltaH != v.deltaUp) {
                addNote("--antenna-height wins over the site log's Up eccentricity.");
            }
            h_.antennaDeltaE = v.deltaEast;
            h_.antennaDeltaN = v.deltaNorth;
        }
    }

    const ReceiverIdentity& own = s_.identity;
    const EquipmentCheck check = checkEquipment(log, time, own.serial, own.version, own.type);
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
    switch (check.receiver.outcome) {
        case ReceiverCheckOutcome::Agrees:
        case ReceiverCheckOutcome::FirmwareDiffers:
            // The site log's IGS name; serial and firmware are the recording's own facts.
            job_.headerReceiver = ReceiverIdentity{own.serial, v.receiverType, own.version};
            break;
        case ReceiverCheckOutcome::LogUnnamed:
            job_.headerReceiver =
                ReceiverIdentity{v.receiverSerial, v.receiverType, v.receiverFirmware};
            break;
        case ReceiverCheckOutcome::SerialDiffers:  // the recording's own identity stays
        case ReceiverCheckOutcome::NoEntry:
            break;
    }
    return 0;
}

}  // namespace obsforge

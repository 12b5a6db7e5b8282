/*
 * Turns what became of one log into the text and JSON the command line prints; the functions share
 * no state. failureReason picks the most specific reason a log was not converted, flattening
 * multi-line texts with singleLine and falling back to resultCodeText. conversionSummaryJson
 * builds one ordered JSON object from a ConversionOutcome and its ConversionSummary, dating the
 * first and last epoch with calendarText and adding failureReason only for logs that were not
 * converted.
 */
#include "engine/conversion_summary.h"

#include <cstdio>

#include "receiver/gps_time.h"

namespace obsforge {

// Each line end adds at most one space, and none after an existing space or at the start:
// "a\r\nb\n" gives 'a', a space for '\r', nothing for '\n' since the last character is already a
// space, 'b', then a space that the trim removes, so "a b".
std::string singleLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string resultCodeText(int code) {
    switch (code) {
        case kResultCancelled:
            return "cancelled";
        case kResultConverted:
            return "converted";
        case kResultNoObservations:
            return "no observations in the log";
        case kResultNoEpochWritten:
            return "no epoch written";
        case kResultWindowOutsideLog:
            return "the time window does not meet the log";
        case kResultNameTaken:
            return "its file names were already written by an earlier log of this run";
        case kResultSessionsExhausted:
            return "no free session character for its short file names";
        case kResultOutputExists:
            return "an output file already exists (--overwrite replaces it)";
        case kResultNoSiteCode:
            return "the log name gives no site code (--site names it)";
        case kResultSiteLogUnusable:
            return "the site log cannot be found, read or used in the header";
        case kResultSiteLogMismatch:
            return "the receiver or equipment disagrees with the site log (--sitelog-strict)";
        case kResultRinex2ObsOpenFailed:
            return "the RINEX 2.11 observation file could not be opened";
        case kResultNoRinex3Constellation:
            return "RINEX 3.04: no constellation has observations";
        case kResultGpsNavOpenFailed:
            return "the GPS navigation file could not be opened";
        case kResultGlonassNavOpenFailed:
            return "the GLONASS navigation file could not be opened";
        case kResultGalileoNavOpenFailed:
            return "the Galileo navigation file could not be opened";
        case kResultNoUniqueLeapSecond:
            return "no unique leap-second count in the log and none given";
        case kResultLeapSecondMissing:
            return "the leap-second count is missing";
        // The four unparsable-path codes share one description.
        case kResultObsPathUnparsable:
        case kResultGpsNavPathUnparsable:
        case kResultGalileoNavPathUnparsable:
        case kResultGlonassNavPathUnparsable:
            return "the output path has no directory";
        case kResultRinex3ObsOpenFailed:
            return "the RINEX 3.04 observation file could not be opened";
        case kResultRinex3NavOpenFailed:
            return "a RINEX 3.04 navigation file could not be opened";
        case kResultOutputWriteFailed:
            return "an output file could not be written completely";
        case kResultInternalError:
            return "internal error";
        case kResultMissingInput:
            return "the input is missing";
        // Codes without a case still print, as "result code " and the number.
        default:
            return "result code " + std::to_string(code);
    }
}

// Checked in order of precedence: not started, then the open error, then the last failure text
// shown, then the summary's own failure text, and only then the generic description of the result
// code.
std::string failureReason(const ConversionOutcome& outcome) {
    if (!outcome.started) return "interrupted before it started";
    if (!outcome.openError.empty()) return outcome.openError;
    // The last text shown is taken, not the first.
    if (!outcome.failureTexts.empty()) return singleLine(outcome.failureTexts.back());
    if (!outcome.summary.failureText.empty()) return singleLine(outcome.summary.failureText);
    return resultCodeText(outcome.resultCode);
}

std::string calendarText(int week, double tow, int referenceWeek) {
    CalendarTime calendar;
    // A week of 0 or less means no epoch, as in the summary's zero-means-none fields; a failed
    // calendar conversion also gives an empty string.
    if (week <= 0 || !gpsToCalendar(week, tow, &calendar, referenceWeek)) return {};
    char text[48];
    // Seconds print with six characters and three decimals, so 5.25 s becomes "05.250".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%06.3f", calendar.year,
                  calendar.month, calendar.day, calendar.hour, calendar.minute, calendar.second);
    return text;
}

nlohmann::ordered_json conversionSummaryJson(const ConversionOutcome& outcome, int referenceWeek) {
    using Json = nlohmann::ordered_json;
    const ConversionSummary& s = outcome.summary;
    // Week and tow always appear; the calendar is JSON null when calendarText returns empty.
    auto epoch = [&](int week, double tow) {
        const std::string calendar = calendarText(week, tow, referenceWeek);
        return Json{
            {"week", week}, {"tow", tow}, {"calendar", calendar.empty() ? Json() : Json(calendar)}};
    };
    Json json;
    json["input"] = outcome.input;
    json["converted"] = outcome.converted();
    // Every log carries its code: one that could not be read 27, one the run
    // never reached 2 (cancelled).
    json["resultCode"] = outcome.started ? outcome.resultCode : int(kResultCancelled);
    // Null for a converted log, so only failures carry a reason.
    json["failure"] = outcome.converted() ? Json() : Json(failureReason(outcome));
    json["messages"] = outcome.failureTexts;
    json["filesWritten"] = s.filesWritten;
    json["rinex3ObsName"] = s.rinex3ObsName;
    json["epochs"] = s.epochs;
    const ConversionSummary::EpochsLeftOut& left = s.leftOut;
    json["epochsLeftOut"] =
        Json{{"beforeFirstEpoch", left.beforeFirst},    {"notLaterThanPrevious", left.notLater},
             {"outsideTimeWindow", left.outsideWindow}, {"offIntervalGrid", left.offGrid},
             {"undecodable", left.undecodable},         {"otherReceiver", left.otherReceiver},
             {"noSatellite", left.noSatellite}};
    json["interval"] = s.interval;
    json["gaps"] = s.gaps;
    json["leapSeconds"] = s.leapSeconds;
    json["firstEpoch"] = epoch(s.firstWeek, s.firstTow);
    json["lastEpoch"] = epoch(s.lastWeek, s.lastTow);
    Json constellations;
    // The array fixes the constellation order GPS, GLONASS, Galileo in the ordered output.
    const std::pair<const char*, const ConversionSummary::System*> rows[] = {
        {"GPS", &s.gps}, {"GLONASS", &s.glonass}, {"Galileo", &s.galileo}};
    for (const auto& [name, counts] : rows) {
        constellations[name] = Json{{"satellites", counts->satellites},
                                    {"satelliteEpochs", counts->satelliteEpochs},
                                    {"signalObservations", counts->signalObservations},
                                    {"ephemerides", counts->ephemerides},
                                    {"observationTypes", counts->observationTypes}};
    }
    json["constellations"] = constellations;
    json["notes"] = s.notes;
    return json;
}

}  // namespace obsforge

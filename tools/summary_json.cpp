/*
 * Turns a log summary into indented JSON text, using one helper so GPS, GLONASS and Galileo share
 * the same object shape. The ordered_json type keeps keys in insertion order, so the output lists
 * fields in the order they are assigned here.
 */
#include <nlohmann/json.hpp>

#include "tools/log_generator.h"

namespace obsforge {

namespace {

using Json = nlohmann::ordered_json;

Json constellationJson(const ConstellationSummary& c) {
    Json names = Json::array();
    // Each signal appears twice: as a readable name from loggenSignalName here, and as its raw
    // integer code under signalTypes below.
    for (int signal : c.signals) names.push_back(loggenSignalName(signal));
    return Json{{"satellites", c.satellites},
                {"signals", names},
                {"signalTypes", c.signals},
                {"observations", c.observations},
                {"intactObservations", c.intactObservations},
                {"ephemerides", c.ephemerides},
                {"distinctEphemerides", c.distinctEphemerides},
                {"satellitesWithEphemeris", c.satellitesWithEphemeris}};
}

}  // namespace

std::string summaryToJson(const LogSummary& s) {
    Json json;
    // Start and end times each become a nested object holding week and tow rather than a single
    // number.
    json["start"] = Json{{"week", s.startWeek}, {"tow", s.startTow}};
    json["end"] = Json{{"week", s.endWeek}, {"tow", s.endTow}};
    json["epochs"] = s.epochs;
    json["interval"] = s.interval;
    json["measurementFormat"] = s.measurementFormat;
    json["leapSeconds"] = s.leapSeconds;
    json["leapSecondsInLog"] = s.leapSecondsInLog;
    json["position"] = Json{{"latitude", s.latitudeDeg},
                            {"longitude", s.longitudeDeg},
                            {"height", s.heightM},
                            {"x", s.x},
                            {"y", s.y},
                            {"z", s.z}};
    json["receiver"] = Json{
        {"type", s.receiverType}, {"serial", s.receiverSerial}, {"version", s.receiverVersion}};
    json["gps"] = constellationJson(s.gps);
    json["glonass"] = constellationJson(s.glonass);
    json["galileo"] = constellationJson(s.galileo);
    json["glonassChannels"] = s.glonassChannels;
    json["bytes"] = s.bytes;
    json["frames"] = s.framesWritten;
    json["faults"] = Json{{"badChecksumFrames", s.badChecksumFrames},
                          {"badLengthFrames", s.badLengthFrames},
                          {"garbageStretches", s.garbageStretches},
                          {"strayBracketFrames", s.strayBracketFrames},
                          {"truncated", s.truncated}};
    json["intactEpochs"] = s.intactEpochs;
    json["damagedEpochs"] = s.damagedEpochs;
    json["damagedEpochTows"] = s.damagedEpochTows;
    // Slips, missingFirstSignals and phaseOutliers are reported only by their size(), cast to
    // int64_t; their individual entries are not written.
    json["quality"] = Json{{"slips", int64_t(s.slips.size())},
                           {"clockResets", s.clockResets},
                           {"droppedEpochs", s.droppedEpochs},
                           {"missingFirstSignals", int64_t(s.missingFirstSignals.size())},
                           {"phaseOutliers", int64_t(s.phaseOutliers.size())}};
    // Indents by two spaces and keeps non-ASCII text as UTF-8. Invalid UTF-8 in any string is
    // replaced with U+FFFD instead of throwing, and a trailing newline ends the text.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace obsforge

// The report of a quality check as a one-screen text and as JSON.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "qc/quality_check.h"
#include "receiver/gps_time.h"

namespace obsforge {

namespace {

constexpr double kDegree = 3.1415926535897932 / 180.0;

// Formats into a 256-byte buffer, so any longer output is cut to its first 255 characters instead
// of running past the end.
std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// "2022-03-01 12:00:00" of continuous GPS seconds.
std::string calendarText(double t) {
    // qcTime splits the continuous GPS seconds into week and seconds of week for gpsToCalendar. A
    // failed conversion yields "?" rather than a date. Seconds keep one decimal padded to four
    // characters, e.g. 5.25 s prints as "05.2".
    const QcTime time = qcTime(t);
    CalendarTime c;
    if (!gpsToCalendar(time.week, time.tow, &c, time.week)) return "?";
    return format("%04d-%02d-%02d %02d:%02d:%04.1f", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
}

// Any system letter other than 'G' or 'R' is reported as Galileo.
const char* systemName(char system) {
    return system == 'G' ? "GPS" : system == 'R' ? "GLONASS" : "Galileo";
}

// NaN marks a figure the report could not compute; it prints as "-" so the row still has a value
// in that column.
std::string numberOrDash(double value, const char* pattern) {
    return std::isnan(value) ? std::string("-") : format(pattern, value);
}

}  // namespace

// Notes are gathered first because they must appear both in the short output for an empty log and
// at the end of the full table.
std::string qualityText(const QualityReport& r) {
    std::string out = "Quality check: " + r.logName + "\n";
    std::string notes;
    for (const std::string& note : r.notes) notes += "Note      " + note + "\n";
    // Without epochs, first, last, interval and completeness carry no meaning, so only the heading
    // and notes are returned.
    if (r.epochsPresent == 0) return out + "  no epochs\n" + notes;
    out += format("Epochs    %s .. %s, interval %g s\n", calendarText(r.first).c_str(),
                  calendarText(r.last).c_str(), r.interval);
    out += format("          %ld expected, %ld present (%.2f %%), %zu gaps", r.epochsExpected,
                  r.epochsPresent, r.completeness, r.gaps.size());
    if (!r.gaps.empty()) {
        // Strict comparison keeps the earliest gap when several share the longest length.
        const EpochGap* longest = &r.gaps.front();
        for (const EpochGap& g : r.gaps)
            if (g.length > longest->length) longest = &g;
        out +=
            format(", longest %g s from %s", longest->length, calendarText(longest->start).c_str());
    }
    out += "\n";
    // The position is held in radians and printed in degrees. The spread line is added only when
    // solutions were counted, since it is NaN otherwise.
    if (r.positionKnown) {
        out += format("Position  %.7f %.7f %.3f m", r.positionUsed.latitude / kDegree,
                      r.positionUsed.longitude / kDegree, r.positionUsed.height);
        if (r.positionSolutions > 0)
            out += format(", %ld solutions, spread E %.3f N %.3f U %.3f m", r.positionSolutions,
                          r.positionSpread[0], r.positionSpread[1], r.positionSpread[2]);
        out += "\n";
    } else {
        out += "Position  unknown: no elevations\n";
    }
    // Seconds scale to microseconds and s/s to ns/s; a NaN stays NaN after scaling, so an unknown
    // offset or drift still prints as "-".
    out += "Clock     offset " + numberOrDash(r.clockOffset * 1e6, "%.3f us") + ", drift " +
           numberOrDash(r.clockDrift * 1e9, "%.3f ns/s") +
           format(", %zu jumps\n", r.clockJumps.size());
    out += format("Mask      %g deg, %zu ephemeris sets\n\n", r.elevationMaskDeg, r.ephemerisSets);
    out += "System   Sats  Observations  Slips  Obs/slip\n";
    for (const SystemFigures& s : r.systems)
        out += format("%-8s %4d  %12ld  %5ld  %8s\n", systemName(s.system), s.satellites,
                      s.observations, s.slips, numberOrDash(s.observationsPerSlip, "%.0f").c_str());
    out += "\nSignal  Expected   Present   Ratio  LLI slips  C/N0   Multipath RMS\n";
    for (const SignalFigures& s : r.signals) {
        // Present over expected epochs above the mask: 950 of 1000 gives "95.00%". With nothing
        // expected the ratio is NaN and prints as "-", avoiding a division by zero.
        const double ratio = s.expectedAboveMask > 0
                                 ? 100.0 * double(s.presentAboveMask) / double(s.expectedAboveMask)
                                 : NAN;
        out +=
            format("%c %-4s %9ld %9ld %7s %10ld %5s   %s %s\n", s.system, s.name.c_str(),
                   s.expectedAboveMask, s.presentAboveMask, numberOrDash(ratio, "%.2f%%").c_str(),
                   s.slipsLossOfLock, numberOrDash(s.cn0Mean, "%.1f").c_str(),
                   s.multipathName.c_str(), numberOrDash(s.multipathRms, "%.3f m").c_str());
    }
    if (!notes.empty()) out += "\n" + notes;
    return out;
}

// Unlike the text, every field is written even when unknown. nlohmann::json dumps NaN values as
// null, so consumers see null for figures that could not be computed.
std::string qualityJson(const QualityReport& r) {
    using nlohmann::json;
    // Each time appears three ways: GPS week, seconds of week, and the calendar text of the same
    // instant.
    auto time = [](double t) {
        const QcTime q = qcTime(t);
        return json{{"week", q.week}, {"tow", q.tow}, {"calendar_gps", calendarText(t)}};
    };
    auto profile = [](const ElevationProfile& p) {
        json a = json::array();
        for (double v : p) a.push_back(v);
        return a;
    };
    json j;
    j["log"] = r.logName;
    j["elevation_mask_deg"] = r.elevationMaskDeg;
    json epochs;
    // Only first and last depend on epochs being present; the other epoch fields are always
    // written, so the object keeps its keys for an empty log.
    if (r.epochsPresent > 0) {
        epochs["first"] = time(r.first);
        epochs["last"] = time(r.last);
    }
    epochs["interval_s"] = r.interval;
    epochs["expected"] = r.epochsExpected;
    epochs["present"] = r.epochsPresent;
    epochs["completeness_percent"] = r.completeness;
    epochs["gaps"] = json::array();
    for (const EpochGap& g : r.gaps)
        epochs["gaps"].push_back(
            {{"start", time(g.start)}, {"length_s", g.length}, {"missing_epochs", g.missing}});
    j["epochs"] = epochs;
    json position;
    position["known"] = r.positionKnown;
    if (r.positionKnown) {
        position["latitude_deg"] = r.positionUsed.latitude / kDegree;
        position["longitude_deg"] = r.positionUsed.longitude / kDegree;
        position["height_m"] = r.positionUsed.height;
    }
    position["solutions"] = r.positionSolutions;
    // Arrays of three in east, north, up order; entries stay null in the dump when no solutions
    // were averaged.
    position["spread_enu_m"] = {r.positionSpread[0], r.positionSpread[1], r.positionSpread[2]};
    position["mean_offset_enu_m"] = {r.positionOffset[0], r.positionOffset[1], r.positionOffset[2]};
    j["position"] = position;
    j["ephemeris_sets"] = r.ephemerisSets;
    json clock;
    clock["offset_s"] = r.clockOffset;
    clock["drift_s_per_s"] = r.clockDrift;
    clock["samples"] = r.clockSamples;
    clock["jumps"] = json::array();
    for (const ClockJump& jump : r.clockJumps)
        clock["jumps"].push_back({{"time", time(jump.time)}, {"ms", jump.milliseconds}});
    j["receiver_clock"] = clock;
    // Ten edges bound the nine bins of every elevation profile below: entry k of a profile covers
    // edges k to k+1, e.g. entry 2 is 20-30 degrees.
    j["elevation_bins_deg"] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    j["systems"] = json::array();
    for (const SystemFigures& s : r.systems)
        j["systems"].push_back({{"system", std::string(1, s.system)},
                                {"satellites", s.satellites},
                                {"observations", s.observations},
                                {"slips", s.slips},
                                {"observations_per_slip", s.observationsPerSlip}});
    j["signals"] = json::array();
    for (const SignalFigures& s : r.signals)
        j["signals"].push_back({{"system", std::string(1, s.system)},
                                {"signal", s.name},
                                {"observations", s.observations},
                                {"expected_above_mask", s.expectedAboveMask},
                                {"present_above_mask", s.presentAboveMask},
                                {"slips_loss_of_lock", s.slipsLossOfLock},
                                {"cn0_mean_dbhz", s.cn0Mean},
                                {"cn0_by_elevation", profile(s.cn0ByElevation)},
                                {"multipath", s.multipathName},
                                {"multipath_rms_m", s.multipathRms},
                                {"multipath_samples", s.multipathSamples},
                                {"multipath_rms_by_elevation", profile(s.multipathByElevation)}});
    j["satellites"] = json::array();
    for (const SatelliteFigures& s : r.satellites) {
        json mp = json::object();
        // Multipath RMS becomes an object keyed by its MP name, e.g. {"MP1": 0.42}, one key per
        // entry in the satellite's list.
        for (const auto& [name, rms] : s.multipathRms) mp[name] = rms;
        json arcs = json::array();
        for (const SatelliteArc& a : s.arcs)
            arcs.push_back({qcTime(a.start).tow, qcTime(a.end).tow});
        json slips = json::array();
        for (double t : s.slipTimes) slips.push_back(qcTime(t).tow);
        // Satellites are named by system letter and two-digit PRN, e.g. 'G' and 5 give "G05".
        j["satellites"].push_back({{"satellite", format("%c%02d", s.system, s.prn)},
                                   {"epochs", s.epochs},
                                   {"expected_above_mask", s.expectedAboveMask},
                                   {"present_above_mask", s.presentAboveMask},
                                   {"slips", s.slips},
                                   {"slips_loss_of_lock", s.slipsLossOfLock},
                                   {"slips_detected", s.slipsDetected},
                                   {"cn0_mean_dbhz", s.cn0Mean},
                                   {"multipath_rms_m", mp},
                                   {"arcs_tow", arcs},
                                   {"slip_tow", slips}});
    }
    // The notes key appears only when there are notes.
    if (!r.notes.empty()) j["notes"] = r.notes;
    // dump(1) indents each nesting level by one space; the trailing newline ends the document as a
    // text line.
    return j.dump(1) + "\n";
}

}  // namespace obsforge

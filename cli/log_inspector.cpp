/*
 * Reads a receiver log once from start to end, totals what it finds into a LogInspection, and then
 * renders that record as a report for a person or as JSON. inspectLog pulls frames through
 * ReadNextMessage with an observer that counts skipped bytes, rejections, acknowledgements and
 * text lines. It hands each frame to the decoder its tag selects: measurements give epochs,
 * spacing, satellites and signals; ephemerides and almanacs give satellite lists and leap seconds;
 * position messages give the first valid fix. formatInspection and inspectionJson only read the
 * finished record and share the naming helpers defined here.
 */
#include "cli/log_inspector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/json_writer.h"
#include "receiver/alm1b.h"
#include "receiver/ephem1b.h"
#include "receiver/gps_time.h"
#include "receiver/meas1b.h"
#include "receiver/pvt.h"

namespace obsforge {

namespace {

// Feeds the framing callbacks straight into the counters of the inspection it refers to, which
// must outlive it; the two position arguments of a rejection are not used.
class InspectionObserver : public FrameObserver {
  public:
    explicit InspectionObserver(LogInspection& inspection) : inspection_(inspection) {}
    void skippedBytes(int64_t count) override { inspection_.bytesOutsideFrames += count; }
    void rejected(FrameRejection reason, int64_t, int64_t) override {
        ++inspection_.rejections[reason];
    }
    void acknowledgement(std::string_view) override { ++inspection_.acknowledgements; }
    void textLine(std::string_view) override { ++inspection_.textLines; }

  private:
    LogInspection& inspection_;
};

// Names an ephemeris type for both the text report and the JSON keys; every type without a case
// here is named "other".
const char* ephemerisName(int type) {
    switch (type) {
        case kEphemerisGps:
            return "GPS";
        case kEphemerisGalileo:
            return "Galileo";
        case kEphemerisGlonass:
            return "GLONASS";
        case 2:
            return "SBAS";
        case 4:
            return "BeiDou";
        case 5:
            return "QZSS";
        default:
            return "other";
    }
}

// Ephemeris types and measurement constellations number GLONASS and Galileo differently.
int measurementConstellationOfEphemeris(int type) {
    // Only the three types with a measurement counterpart return one; -1 tells formatInspection to
    // print no satellite list for that type.
    switch (type) {
        case kEphemerisGps:
            return kConstGps;
        case kEphemerisGalileo:
            return kConstGalileo;
        case kEphemerisGlonass:
            return kConstGlonass;
        default:
            return -1;
    }
}

// For example, week 2300 and towMs 3723500 give "week 2300, 3723.500 s" followed by the calendar
// form in parentheses; when gpsToCalendar refuses the week, only that first part is printed.
std::string gpsTimeText(int week, uint32_t towMs, int referenceWeek) {
    char text[96];
    CalendarTime calendar;
    const double seconds = towMs / 1000.0;
    if (gpsToCalendar(week, seconds, &calendar, referenceWeek)) {
        std::snprintf(text, sizeof text,
                      "week %d, %.3f s  (%04d-%02d-%02d %02d:%02d:%06.3f GPS, day %03d)", week,
                      seconds, calendar.year, calendar.month, calendar.day, calendar.hour,
                      calendar.minute, calendar.second, calendar.dayOfYear);
    } else {
        std::snprintf(text, sizeof text, "week %d, %.3f s", week, seconds);
    }
    return text;
}

// The same conversion as gpsTimeText but in ISO 8601 form for JSON, and an empty string when the
// calendar conversion fails.
std::string isoTime(int week, uint32_t towMs, int referenceWeek) {
    CalendarTime calendar;
    if (!gpsToCalendar(week, towMs / 1000.0, &calendar, referenceWeek)) return "";
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%06.3f", calendar.year,
                  calendar.month, calendar.day, calendar.hour, calendar.minute, calendar.second);
    return text;
}

// Joins name(item) for each item in iteration order, with the separator between items and never
// before the first; an empty set gives an empty string. It is used with std::set, so the output is
// sorted by value.
template <typename Set, typename Name>
std::string joined(const Set& items, Name name, const char* separator) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += separator;
        text += name(item);
    }
    return text;
}

std::string plainText(const std::string& text) {
    // Identity texts come from the log: keep them printable.
    std::string clean;
    // Each byte outside 0x20..0x7E becomes one '?', so the text keeps its length.
    for (unsigned char c : text) clean += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
    return clean;
}

}  // namespace

// A number with no case is shown as "constellation N"; the JSON output uses this text as a key as
// well.
std::string constellationName(int constellation) {
    switch (constellation) {
        case kConstGps:
            return "GPS";
        case kConstGalileo:
            return "Galileo";
        case kConstSbas:
            return "SBAS";
        case kConstGlonass:
            return "GLONASS";
        case kConstBeidou:
            return "BeiDou";
        case kConstQzss:
            return "QZSS";
        default:
            return "constellation " + std::to_string(constellation);
    }
}

std::string satelliteName(int constellation, int satellite) {
    // The constellation number is used directly as the index: 0 gives 'G', 5 gives 'J', and any
    // number outside 0..5 gives '?'.
    static constexpr char kLetters[] = {'G', 'E', 'S', 'R', 'C', 'J'};
    char letter = constellation >= 0 && constellation < 6 ? kLetters[constellation] : '?';
    char text[16];
    // Satellite 5 at index 0 gives "G05"; numbers above 99 print in full, as in "G123".
    std::snprintf(text, sizeof text, "%c%02d", letter, satellite);
    return text;
}

std::string signalName(int measType) {
    // Indexed by the measurement type number; a number outside 0..35 is shown as "type N".
    static constexpr const char* kNames[36] = {
        "L1 C/A",    "L1 P(Y)", "L1C data", "L1C pilot", "L2C (L)", "L2 P(Y)",
        "L2C (M+L)", "L5 Q",    "L5 I+Q",   "G1 C/A",    "G1 P",    "G2 C/A",
        "G2 P",      "L1",      "L5",       "E1 B",      "E1 B+C",  "E5a I+Q",
        "E5a Q",     "E5b I+Q", "E5b Q",    "E5 AltBOC", "B1",      "B2",
        "B2a (1)",   "B2a (2)", "B1C (1)",  "B1C (2)",   "B3",      "L1 (1)",
        "L1 (2)",    "L1 (3)",  "L2 (1)",   "L2 (2)",    "L5 (1)",  "L5 (2)",
    };
    return measType >= 0 && measType < 36 ? kNames[measType] : "type " + std::to_string(measType);
}

// The decoders are built once and reused for every frame; the measurement and almanac decoders are
// given the same GLONASS channel table, so both work from one table across the whole log.
LogInspection inspectLog(LogInput& input) {
    LogInspection inspection;
    inspection.sizeBytes = input.size();
    InspectionObserver observer(inspection);
    GlonassChannelTable channels;
    CVelaMEAS1B measurement(channels);
    CVelaEPHEM1B ephemeris;
    CVelaALM1B almanac(channels);
    CVelaPVT1B pvt1;
    CVelaPVT2B pvt2;
    std::vector<uint8_t> buffer(kMessageBufferSize);
    std::map<long, long> spacingCounts;  // milliseconds -> occurrences
    // haveEpoch and previousMs track the last accepted epoch, in milliseconds since GPS week 0, so
    // that the spacing to the next epoch can be measured.
    bool haveEpoch = false;
    int64_t previousMs = 0;

    for (;;) {
        int size = ReadNextMessage(input, buffer.data(), int(buffer.size()), inspection.identity,
                                   &observer);
        // A size of 0 ends the walk; a negative size is passed over and reading goes on.
        if (size == 0) break;
        if (size < 0) continue;
        const uint8_t* frame = buffer.data();
        const size_t frameSize = size_t(size);
        size_t tagLength = frameTagLength(frame, frameSize);
        // Every frame is counted under its tag text whether or not a decoder below accepts it; the
        // tag is kept as raw bytes and made printable only in the text report.
        ++inspection.framesByName[std::string(reinterpret_cast<const char*>(frame), tagLength)];

        if (frameHasTag(frame, frameSize, CVelaMEAS1B::kTag)) {
            ++inspection.measurementMessages;
            // A refused measurement still counts in measurementMessages, so the epoch count later
            // is measurementMessages minus measurementsRefused.
            if (!measurement.SetMessage(frame, frameSize)) {
                ++inspection.measurementsRefused;
                continue;
            }
            const int week = measurement.GetWeek();
            const uint32_t towMs = measurement.GetTimeOfWeekMs();
            // 604800000 is the number of milliseconds in a week, so epochs compare across week
            // rollovers: week 2300 at tow 604799000 and week 2301 at tow 0 are 1000 ms apart.
            const int64_t absoluteMs = int64_t(week) * 604800000LL + towMs;
            if (!haveEpoch) {
                inspection.firstWeek = week;
                inspection.firstTowMs = towMs;
            } else if (absoluteMs > previousMs) {
                ++spacingCounts[long(absoluteMs - previousMs)];
            }
            haveEpoch = true;
            previousMs = absoluteMs;
            inspection.lastWeek = week;
            inspection.lastTowMs = towMs;
            // Each block is one signal of one satellite in this epoch, so signalObservations
            // counts satellite and signal pairs per epoch while the sets keep only distinct
            // satellites and signal types.
            for (int i = 0; i < measurement.blockCount; ++i) {
                const MeasBlock& block = measurement.blocks[size_t(i)];
                ConstellationSeen& seen = inspection.constellations[block.dwSatConst];
                seen.satellites.insert(block.satId);
                seen.signalTypes.insert(block.measType);
                ++seen.signalObservations;
            }
        } else if (frameHasTag(frame, frameSize, CVelaEPHEM1B::kTag)) {
            if (!ephemeris.SetMessage(frame, frameSize)) {
                ++inspection.ephemeridesRefused;
                continue;
            }
            // Counts and satellite sets are keyed by the same ephemeris type, so formatInspection
            // and inspectionJson can call ephemerisSatellites.at(type) for each counted type.
            ++inspection.ephemerisMessages[ephemeris.ephemerisType];
            inspection.ephemerisSatellites[ephemeris.ephemerisType].insert(ephemeris.satNumber);
            // A leap second value of zero or less is not collected, so records without one leave
            // the set empty.
            if (ephemeris.ephemerisType == kEphemerisGlonass &&
                ephemeris.glonassRecord.leapSeconds > 0) {
                inspection.leapSecondsGlonass.insert(ephemeris.glonassRecord.leapSeconds);
            }
        } else if (frameHasTag(frame, frameSize, CVelaALM1B::kTag)) {
            if (!almanac.SetMessage(frame, frameSize)) {
                ++inspection.almanacsRefused;
                continue;
            }
            // almanacType 0 is counted as GPS, and every other type as GLONASS.
            if (almanac.almanacType == 0) {
                ++inspection.gpsAlmanacs;
                if (almanac.leapSeconds > 0) inspection.leapSecondsGps.insert(almanac.leapSeconds);
            } else {
                ++inspection.glonassAlmanacs;
            }
        } else if (frameHasTag(frame, frameSize, CVelaPVT1B::kTag) ||
                   frameHasTag(frame, frameSize, CVelaPVT2B::kTag)) {
            // The frame's tag picks which of the two decoder objects decodes it, so each object
            // keeps its own state.
            CVelaPVT1B& decoder = frameHasTag(frame, frameSize, CVelaPVT1B::kTag) ? pvt1 : pvt2;
            if (!decoder.SetMessage(frame, frameSize)) {
                ++inspection.positionsRefused;
            } else if (!inspection.positionFound && decoder.IsPositionValid()) {
                inspection.positionFound = true;
                inspection.latitudeDeg = decoder.GetLatitude();
                inspection.longitudeDeg = decoder.GetLongitude();
                inspection.heightM = decoder.GetHeight();
            }
        }
    }
    // The interval is the most frequent spacing: spacings of 1000 ms twice and 500 ms once give
    // 1.0 s. On a tie max_element returns the first maximum, which in this ascending map is the
    // shortest spacing; with fewer than two forward epochs the interval stays 0.
    if (!spacingCounts.empty()) {
        auto most =
            std::max_element(spacingCounts.begin(), spacingCounts.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        inspection.interval = most->first / 1000.0;
    }
    return inspection;
}

// Builds the report line by line through add, which appends a newline to each line; every
// formatted line passes through the fixed 256-byte buffer line.
std::string formatInspection(const LogInspection& in, int referenceWeek) {
    std::string out;
    char line[256];
    auto add = [&out](const std::string& text) { out += text + "\n"; };

    std::snprintf(line, sizeof line, "Log           %s (%lld bytes)", in.path.c_str(),
                  static_cast<long long>(in.sizeBytes));
    add(line);
    // Identity texts pass through plainText, so control bytes from the log are not written to the
    // terminal.
    add("Receiver      type \"" + plainText(in.identity.type) + "\", serial \"" +
        plainText(in.identity.serial) + "\", version \"" + plainText(in.identity.version) + "\"");

    add("");
    add("Frames read");
    if (in.framesByName.empty()) add("  none");
    for (const auto& [name, count] : in.framesByName) {
        std::snprintf(line, sizeof line, "  %-20s %8ld", plainText(name).c_str(), count);
        add(line);
    }
    std::snprintf(line, sizeof line, "  %-20s %8ld", "text lines", in.textLines);
    add(line);
    std::snprintf(line, sizeof line, "  %-20s %8ld", "acknowledgements", in.acknowledgements);
    add(line);

    add("");
    add("Skipped");
    std::snprintf(line, sizeof line, "  %-34s %8lld bytes", "outside any frame",
                  static_cast<long long>(in.bytesOutsideFrames));
    add(line);
    for (const auto& [reason, count] : in.rejections) {
        std::snprintf(line, sizeof line, "  %-34s %8ld", describeRejection(reason), count);
        add(line);
    }
    // Refusal lines appear only when their count is nonzero, unlike the rejection lines above,
    // which appear for each reason recorded.
    auto refused = [&](const char* what, long count) {
        if (count == 0) return;
        std::snprintf(line, sizeof line, "  %-34s %8ld", what, count);
        add(line);
    };
    refused("measurement messages not decoded", in.measurementsRefused);
    refused("ephemeris messages not decoded", in.ephemeridesRefused);
    refused("almanac messages not used", in.almanacsRefused);
    refused("position messages not decoded", in.positionsRefused);

    add("");
    // Epochs are the measurement messages that decoded; when there are none, the time span and the
    // constellation lists are left out.
    const long epochs = in.measurementMessages - in.measurementsRefused;
    if (epochs <= 0) {
        add("Measurements  none: this log cannot give an observation file");
    } else {
        std::snprintf(line, sizeof line, "Measurements  %ld epochs, interval %g s", epochs,
                      in.interval);
        add(line);
        add("  first       " + gpsTimeText(in.firstWeek, in.firstTowMs, referenceWeek));
        add("  last        " + gpsTimeText(in.lastWeek, in.lastTowMs, referenceWeek));
        for (const auto& [constellation, seen] : in.constellations) {
            std::snprintf(line, sizeof line, "  %-10s %3zu satellites, %ld signal observations",
                          constellationName(constellation).c_str(), seen.satellites.size(),
                          seen.signalObservations);
            add(line);
            // The lambda captures the constellation by value, so each satellite number is named
            // with the letter of the constellation it was seen under.
            add("      " + joined(
                               seen.satellites,
                               [c = constellation](int s) { return satelliteName(c, s); }, " "));
            add("      signals: " + joined(seen.signalTypes, signalName, ", "));
        }
    }

    add("");
    add("Ephemerides");
    if (in.ephemerisMessages.empty()) add("  none");
    for (const auto& [type, count] : in.ephemerisMessages) {
        // at() finds the type here because inspectLog inserts into ephemerisSatellites for every
        // type it counts in ephemerisMessages.
        const auto& satellites = in.ephemerisSatellites.at(type);
        std::snprintf(line, sizeof line, "  %-10s %5ld messages, %zu satellites",
                      ephemerisName(type), count, satellites.size());
        add(line);
        int constellation = measurementConstellationOfEphemeris(type);
        if (constellation >= 0) {
            add("      " + joined(
                               satellites,
                               [constellation](int s) { return satelliteName(constellation, s); },
                               " "));
        }
    }

    add("");
    auto leapText = [](const std::set<int>& values) {
        return joined(
            values, [](int v) { return std::to_string(v); }, ", ");
    };
    if (in.leapSecondsGps.empty() && in.leapSecondsGlonass.empty()) {
        add("Leap seconds  none in the log: a conversion needs a value from the user");
    } else {
        std::string text = "Leap seconds  ";
        if (!in.leapSecondsGps.empty()) text += leapText(in.leapSecondsGps) + " (GPS almanac)";
        if (!in.leapSecondsGlonass.empty()) {
            if (!in.leapSecondsGps.empty()) text += "; ";
            text += leapText(in.leapSecondsGlonass) + " (GLONASS ephemerides)";
        }
        // Only differing GPS almanac values raise this note; several GLONASS values, or a GPS
        // value that differs from a GLONASS value, do not.
        if (in.leapSecondsGps.size() > 1)
            text += "  - differing values: a conversion uses the user's value";
        add(text);
    }
    std::snprintf(line, sizeof line, "Almanacs      %ld GPS, %ld GLONASS", in.gpsAlmanacs,
                  in.glonassAlmanacs);
    add(line);
    if (in.positionFound) {
        std::snprintf(line, sizeof line,
                      "Position      latitude %.8f, longitude %.8f, height %.3f m", in.latitudeDeg,
                      in.longitudeDeg, in.heightM);
        add(line);
    } else {
        add("Position      no valid solution in the log");
    }
    return out;
}

// Writes the same facts as formatInspection as one JSON object, with values left unformatted: tow
// in seconds, satellites as numbers, and signals by name. Identity texts and frame names are not
// passed through plainText here; JsonWriter escapes their bytes instead.
std::string inspectionJson(const LogInspection& in, int referenceWeek) {
    JsonWriter json;
    json.beginObject();
    json.key("path").value(in.path);
    json.key("sizeBytes").value(static_cast<long long>(in.sizeBytes));
    json.key("receiver").beginObject();
    json.key("type").value(in.identity.type);
    json.key("serial").value(in.identity.serial);
    json.key("version").value(in.identity.version);
    json.endObject();
    json.key("frames").beginObject();
    for (const auto& [name, count] : in.framesByName) json.key(name).value(count);
    json.endObject();
    json.key("textLines").value(in.textLines);
    json.key("acknowledgements").value(in.acknowledgements);
    json.key("skipped").beginObject();
    json.key("bytesOutsideFrames").value(static_cast<long long>(in.bytesOutsideFrames));
    json.key("rejected").beginObject();
    for (const auto& [reason, count] : in.rejections)
        json.key(describeRejection(reason)).value(count);
    json.endObject();
    json.key("measurementsNotDecoded").value(in.measurementsRefused);
    json.key("ephemeridesNotDecoded").value(in.ephemeridesRefused);
    json.key("almanacsNotUsed").value(in.almanacsRefused);
    json.key("positionsNotDecoded").value(in.positionsRefused);
    json.endObject();

    const long epochs = in.measurementMessages - in.measurementsRefused;
    json.key("measurements").beginObject();
    json.key("epochs").value(epochs);
    // The interval is written even when there are no epochs, as 0; first and last appear only when
    // there are epochs.
    json.key("interval").value(in.interval);
    if (epochs > 0) {
        auto time = [&](const char* name, int week, uint32_t towMs) {
            json.key(name).beginObject();
            json.key("week").value(week);
            json.key("tow").value(towMs / 1000.0);
            // calendar is an empty string when the week cannot be converted.
            json.key("calendar").value(isoTime(week, towMs, referenceWeek));
            json.endObject();
        };
        time("first", in.firstWeek, in.firstTowMs);
        time("last", in.lastWeek, in.lastTowMs);
    }
    json.key("constellations").beginObject();
    for (const auto& [constellation, seen] : in.constellations) {
        json.key(constellationName(constellation)).beginObject();
        json.key("satellites").beginArray();
        for (int satellite : seen.satellites) json.value(satellite);
        json.endArray();
        json.key("signals").beginArray();
        for (int type : seen.signalTypes) json.value(signalName(type));
        json.endArray();
        json.key("signalObservations").value(seen.signalObservations);
        json.endObject();
    }
    json.endObject();
    json.endObject();

    json.key("ephemerides").beginObject();
    for (const auto& [type, count] : in.ephemerisMessages) {
        json.key(ephemerisName(type)).beginObject();
        json.key("messages").value(count);
        json.key("satellites").beginArray();
        for (int satellite : in.ephemerisSatellites.at(type)) json.value(satellite);
        json.endArray();
        json.endObject();
    }
    json.endObject();
    json.key("leapSeconds").beginObject();
    json.key("gpsAlmanac").beginArray();
    for (int value : in.leapSecondsGps) json.value(value);
    json.endArray();
    json.key("glonassEphemeris").beginArray();
    for (int value : in.leapSecondsGlonass) json.value(value);
    json.endArray();
    json.endObject();
    json.key("almanacs").beginObject();
    json.key("gps").value(in.gpsAlmanacs);
    json.key("glonass").value(in.glonassAlmanacs);
    json.endObject();
    // The key is written before the branch, and afterKey_ lets either the object or null follow it
    // without a comma.
    json.key("position");
    if (in.positionFound) {
        json.beginObject();
        json.key("latitude").value(in.latitudeDeg);
        json.key("longitude").value(in.longitudeDeg);
        json.key("height").value(in.heightM);
        json.endObject();
    } else {
        json.null();
    }
    json.endObject();
    // A trailing newline ends the document; runInspect strips it again when it joins several
    // reports into an array.
    return json.text() + "\n";
}

}  // namespace obsforge

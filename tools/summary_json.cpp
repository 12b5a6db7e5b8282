#include <cmath>
#include <cstdio>

#include "tools/log_generator.h"

namespace obsforge {

namespace {

// A minimal JSON writer: objects, arrays, numbers, strings; keys in the order
// they are written so diffs of summaries stay readable.
class JsonWriter {
  public:
    std::string text;

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void key(const char* name) {
        separate();
        quoted(name);
        text += ": ";
        afterKey_ = true;
    }
    void string(const std::string& value) {
        separate();
        quoted(value);
    }

  private:
    void quoted(const std::string& value) {
        text += '"';
        for (char c : value) {
            unsigned char u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                text += '\\';
                text += c;
            } else if (u < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                text += buf;
            } else {
                text += c;
            }
        }
        text += '"';
    }

  public:
    void number(double value, int decimals = 6) {
        separate();
        if (!std::isfinite(value)) {
            text += "null";
            return;
        }
        char buf[64];
        if (value == std::floor(value) && std::fabs(value) < 1e15)
            std::snprintf(buf, sizeof buf, "%.0f", value);
        else
            std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
        text += buf;
    }
    void integer(int64_t value) {
        separate();
        text += std::to_string(value);
    }
    void raw(const std::string& value) {
        separate();
        text += value;
    }
    void boolean(bool value) {
        separate();
        text += value ? "true" : "false";
    }
    // Number lists stay on one line.
    template <class T>
    void intArray(const std::vector<T>& values) {
        separate();
        text += '[';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) text += ", ";
            text += std::to_string(int64_t(values[i]));
        }
        text += ']';
    }

  private:
    void open(char c) {
        separate();
        text += c;
        first_ = true;
        ++depth_;
    }
    void close(char c) {
        --depth_;
        if (!first_) newline();
        text += c;
        first_ = false;
    }
    void separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (depth_ == 0) return;
        if (!first_) text += ',';
        newline();
        first_ = false;
    }
    void newline() {
        text += '\n';
        text.append(size_t(depth_) * 2, ' ');
    }
    int depth_ = 0;
    bool first_ = true;
    bool afterKey_ = false;
};

void writeConstellation(JsonWriter& w, const char* name, const ConstellationSummary& c) {
    w.key(name);
    w.beginObject();
    w.key("satellites");
    w.intArray(c.satellites);
    w.key("signals");
    std::string names = "[";
    for (size_t i = 0; i < c.signals.size(); ++i)
        names += std::string(i ? ", " : "") + "\"" + loggenSignalName(c.signals[i]) + "\"";
    w.raw(names + "]");
    w.key("signalTypes");
    w.intArray(c.signals);
    w.key("observations");
    w.integer(c.observations);
    w.key("intactObservations");
    w.integer(c.intactObservations);
    w.key("ephemerides");
    w.integer(c.ephemerides);
    w.key("distinctEphemerides");
    w.integer(c.distinctEphemerides);
    w.key("satellitesWithEphemeris");
    w.intArray(c.satellitesWithEphemeris);
    w.endObject();
}

}  // namespace

std::string summaryToJson(const LogSummary& s) {
    JsonWriter w;
    w.beginObject();
    w.key("start");
    w.beginObject();
    w.key("week");
    w.integer(s.startWeek);
    w.key("tow");
    w.number(s.startTow, 3);
    w.endObject();
    w.key("end");
    w.beginObject();
    w.key("week");
    w.integer(s.endWeek);
    w.key("tow");
    w.number(s.endTow, 3);
    w.endObject();
    w.key("epochs");
    w.integer(s.epochs);
    w.key("interval");
    w.number(s.interval, 3);
    w.key("measurementFormat");
    w.integer(s.measurementFormat);
    w.key("leapSeconds");
    w.integer(s.leapSeconds);
    w.key("leapSecondsInLog");
    w.boolean(s.leapSecondsInLog);
    w.key("position");
    w.beginObject();
    w.key("latitude");
    w.number(s.latitudeDeg, 9);
    w.key("longitude");
    w.number(s.longitudeDeg, 9);
    w.key("height");
    w.number(s.heightM, 4);
    w.key("x");
    w.number(s.x, 4);
    w.key("y");
    w.number(s.y, 4);
    w.key("z");
    w.number(s.z, 4);
    w.endObject();
    w.key("receiver");
    w.beginObject();
    w.key("type");
    w.string(s.receiverType);
    w.key("serial");
    w.string(s.receiverSerial);
    w.key("version");
    w.string(s.receiverVersion);
    w.endObject();
    writeConstellation(w, "gps", s.gps);
    writeConstellation(w, "glonass", s.glonass);
    writeConstellation(w, "galileo", s.galileo);
    w.key("glonassChannels");
    w.intArray(s.glonassChannels);
    w.key("bytes");
    w.integer(s.bytes);
    w.key("frames");
    w.integer(s.framesWritten);
    w.key("faults");
    w.beginObject();
    w.key("badChecksumFrames");
    w.integer(s.badChecksumFrames);
    w.key("badLengthFrames");
    w.integer(s.badLengthFrames);
    w.key("garbageStretches");
    w.integer(s.garbageStretches);
    w.key("strayBracketFrames");
    w.integer(s.strayBracketFrames);
    w.key("truncated");
    w.boolean(s.truncated);
    w.endObject();
    w.key("intactEpochs");
    w.integer(s.intactEpochs);
    w.key("damagedEpochs");
    w.intArray(s.damagedEpochs);
    w.key("damagedEpochTows");
    std::string tows = "[";
    for (size_t i = 0; i < s.damagedEpochTows.size(); ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%.3f", i ? ", " : "", s.damagedEpochTows[i]);
        tows += buf;
    }
    w.raw(tows + "]");
    // What a quality check should find.
    w.key("quality");
    w.beginObject();
    w.key("slips");
    w.integer(int64_t(s.slips.size()));
    w.key("clockResets");
    w.integer(s.clockResets);
    w.key("droppedEpochs");
    w.integer(s.droppedEpochs);
    w.endObject();
    w.endObject();
    w.text += '\n';
    return w.text;
}

}  // namespace obsforge

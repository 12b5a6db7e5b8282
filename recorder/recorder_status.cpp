/*
 * Turns the recorder's state into text for its operator. It formats UTC and GPS times and quotes
 * JSON strings. It builds one event line, either plain or JSON, and the status file's object, and
 * it replaces a file atomically. calendar is the one formatter behind utcText and gpsText.
 * jsonString quotes every string that eventLine and statusJson write. Numbers, booleans and event
 * field values pass through as text that is already JSON.
 */
#include "recorder/recorder_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace obsforge::recorder {

namespace {

// Seconds from 1970-01-01 to the GPS time origin, 1980-01-06.
constexpr int64_t kGpsOriginUnixSeconds = 315964800;

// gmtime_r breaks the count into UTC parts without using the local time zone. The formats used
// here fit well inside the 64-byte buffer.
std::string calendar(int64_t unixSeconds, const char* format) {
    const time_t time = time_t(unixSeconds);
    tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

std::string optionalTime(const std::optional<int64_t>& unixSeconds) {
    return unixSeconds ? jsonString(utcText(*unixSeconds)) : "null";
}

}  // namespace

std::string utcText(int64_t unixSeconds) {
    return calendar(unixSeconds, "%Y-%m-%dT%H:%M:%SZ");
}

std::string gpsText(int64_t gpsMilliseconds) {
    // This rounds down for times before the GPS origin, not toward zero. For example, -1 ms
    // becomes (-1 - 999) / 1000 = -1 s, so it shows one second before the origin rather than the
    // origin itself.
    const int64_t seconds =
        gpsMilliseconds >= 0 ? gpsMilliseconds / 1000 : (gpsMilliseconds - 999) / 1000;
    return calendar(seconds + kGpsOriginUnixSeconds, "%Y-%m-%d %H:%M:%S GPS");
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

std::string eventLine(const OperatorEvent& event, int64_t unixSeconds, bool json) {
    if (!json) return utcText(unixSeconds) + " record: " + event.name + " " + event.text + "\n";
    std::string line =
        "{\"time\":" + jsonString(utcText(unixSeconds)) + ",\"event\":" + jsonString(event.name);
    // Each value is appended as it stands, so the caller must supply valid JSON. The plain-line
    // `text` is not used in this form.
    for (const auto& [key, value] : event.fields) line += "," + jsonString(key) + ":" + value;
    return line + "}\n";
}

std::string statusJson(const RecorderStatus& s, int64_t now) {
    std::string text = "{";
    // The text is just "{" (size 1) until the first field is added, so a comma goes before every
    // field except the first.
    auto field = [&text](const char* key, const std::string& value) {
        if (text.size() > 1) text += ",";
        text += jsonString(key) + ":" + value;
    };
    field("updated", jsonString(utcText(now)));
    field("startedAt", jsonString(utcText(s.startedAt)));
    field("source", jsonString(s.source));
    field("directory", jsonString(s.directory));
    field("connected", s.connected ? "true" : "false");
    field("since", optionalTime(s.connectionChanged));
    field("bytesReceived", std::to_string(s.bytesReceived));
    field("framesReceived", std::to_string(s.framesReceived));
    field("lastEpoch",
          s.lastEpochMilliseconds ? jsonString(gpsText(*s.lastEpochMilliseconds)) : "null");
    field("periodsCommitted", std::to_string(s.periodsCommitted));
    field("periodsHeld", std::to_string(s.periodsHeld));
    field("lateFrames", std::to_string(s.lateFrames));
    field("reconnects", std::to_string(s.reconnects));
    field("lastError", s.lastError.empty() ? "null" : jsonString(s.lastError));
    field("lastErrorTime", optionalTime(s.lastErrorTime));
    field("spoolBytesHeld", std::to_string(s.spoolBytesHeld));
    field("spoolBytesInMemory", std::to_string(s.spoolBytesInMemory));
    field("bytesLost", std::to_string(s.bytesLost));
    return text + "}\n";
}

bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    const size_t slash = path.rfind('/');
    // The temporary file goes in the same directory as the target, so the rename stays on one file
    // system and replaces the target in one step. A path with no slash uses the current directory.
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = directory + "." + name + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    // mkstemp creates the file readable only by its owner; 0644 lets a monitor running as another
    // user read it.
    fchmod(fd, 0644);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // A write interrupted by a signal is retried. A zero return or any other error ends the
        // loop, leaving `written` short.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    const bool complete = written == text.size();
    // errno is saved before close can change it. A short write that left errno at zero is reported
    // as a full disk (ENOSPC).
    const int savedErrno = complete ? 0 : (errno ? errno : ENOSPC);
    ::close(fd);
    // On a failed rename, errno comes from rename itself. In both failure cases the temporary file
    // is removed, so no hidden dot file is left behind.
    if (!complete || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write '" + path + "': " + std::strerror(complete ? errno : savedErrno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace obsforge::recorder

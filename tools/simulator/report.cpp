/*
 * Writes a DeliveryRecord as lines of space-separated words and numbers, reads such text back, and
 * derives the gaps in what was delivered. Each line begins with one keyword: log, connection,
 * delivered, dropped, lost, corrupted or end. parseReport accepts exactly the keywords
 * formatReport writes. Connection numbers are written 1-based and ignored when read, so list order
 * stands for them.
 */
#include <sstream>

#include "tools/simulator/simulator.h"

namespace obsforge::simulator {

// Walks the delivered ranges in order, so they must be sorted and must not overlap. Delivered
// {0,100} and {150,300} in a 400-byte log give {100,150} and {300,400}; with nothing delivered,
// the whole log is missing.
std::vector<ByteRange> undeliveredRanges(const DeliveryRecord& record) {
    std::vector<ByteRange> missing;
    int64_t at = 0;
    for (const ByteRange& r : record.delivered) {
        if (r.start > at) missing.push_back({at, r.start});
        // The next gap can only start after this range's end.
        at = r.end;
    }
    // This adds the tail after the last delivered byte.
    if (at < record.logSize) missing.push_back({at, record.logSize});
    return missing;
}

std::string formatReport(const DeliveryRecord& record) {
    std::ostringstream out;
    out << "log " << record.logSize << "\n";
    // Each line holds the number, start, end and bytes sent, then an ending word that has no
    // spaces, so the >> in parseReport reads it back whole.
    for (size_t i = 0; i < record.connections.size(); ++i) {
        const ConnectionRecord& c = record.connections[i];
        out << "connection " << i + 1 << " " << c.start << " " << c.end << " " << c.bytes << " "
            << c.ending << "\n";
    }
    auto ranges = [&](const char* name, const std::vector<ByteRange>& list) {
        for (const ByteRange& r : list) out << name << " " << r.start << " " << r.end << "\n";
    };
    ranges("delivered", record.delivered);
    ranges("dropped", record.dropped);
    ranges("lost", record.lost);
    ranges("corrupted", record.corrupted);
    out << "end " << record.ending << "\n";
    return out.str();
}

// Clears the record first. It returns false on an unknown keyword or a field that will not read.
// It does not require a log or end line, and blank lines are skipped.
bool parseReport(std::string_view text, DeliveryRecord& record) {
    record = DeliveryRecord{};
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        ByteRange range;
        if (word == "log") {
            fields >> record.logSize;
        } else if (word == "connection") {
            int index = 0;
            ConnectionRecord c;
            fields >> index >> c.start >> c.end >> c.bytes >> c.ending;
            record.connections.push_back(c);
        } else if (word == "end") {
            fields >> record.ending;
        } else if (fields >> range.start >> range.end) {
            if (word == "delivered")
                record.delivered.push_back(range);
            else if (word == "dropped")
                record.dropped.push_back(range);
            else if (word == "lost")
                record.lost.push_back(range);
            else if (word == "corrupted")
                record.corrupted.push_back(range);
            else
                return false;
        } else {
            return false;
        }
        // This catches failed reads on log, connection and end lines.
        if (fields.fail()) return false;
    }
    return true;
}

}  // namespace obsforge::simulator

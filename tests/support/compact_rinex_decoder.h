#pragma once

// A Compact RINEX (1.0 and 3.0) decoder for the tests, written from the format's
// description alone and sharing nothing with the encoder: it restores the RINEX
// observation text, with the values printed as F14.3 and the lines without trailing
// blanks (the compact form does not keep them). Throws std::runtime_error on input it
// cannot read.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace obsforge::test {

// Every line of `text` without trailing blanks (a last line without line end counts).
inline std::vector<std::string> linesWithoutTrailingBlanks(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

class CompactRinexDecoder {
  public:
    // The RINEX text of a whole Compact RINEX file, one "\n" per line.
    std::string decode(const std::string& compact) {
        lines_ = linesWithoutTrailingBlanks(compact);
        next_ = 0;
        trailingFlagChanges_ = 0;
        blankFlagChanges_ = 0;
        out_.clear();
        const std::string& first = take("CRINEX VERS   / TYPE line");
        if (first.compare(0, 3, "1.0") == 0) {
            rinex2_ = true;
        } else if (first.compare(0, 3, "3.0") == 0) {
            rinex2_ = false;
        } else {
            throw std::runtime_error("not Compact RINEX 1.0 or 3.0: " + first);
        }
        take("CRINEX PROG / DATE line");
        readHeader();
        while (next_ < lines_.size()) readEpoch();
        return out_;
    }

    // 1.0 satellite lines whose flag difference reaches past their last observable
    // (flags of trailing blank observables, which the archives' compressor leaves out).
    int trailingFlagChanges() const { return trailingFlagChanges_; }
    // 1.0 satellite lines whose flag difference changes the flags of a blank observable
    // anywhere in the record (the archives' compressor resets them without a mark).
    int blankFlagChanges() const { return blankFlagChanges_; }

  private:
    struct Arc {
        int maxOrder = 0;
        std::vector<int64_t> terms;  // value, first difference, ...
    };
    struct Sat {
        std::vector<bool> live;  // per observable: its arc goes on
        std::vector<Arc> arcs;
        std::string flags;
    };

    const std::string& take(const char* what) {
        if (next_ >= lines_.size()) throw std::runtime_error(std::string("missing ") + what);
        return lines_[next_++];
    }

    static std::string label(const std::string& line) {
        std::string text = line.size() > 60 ? line.substr(60) : "";
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    void readHeader() {
        char lastSystem = ' ';
        for (;;) {
            const std::string& line = take("END OF HEADER");
            out_ += line + "\n";
            const std::string name = label(line);
            if (name == "# / TYPES OF OBSERV" && line.substr(0, 6) != "      ") {
                types_[' '] = std::stoi(line.substr(0, 6));
            } else if (name == "SYS / # / OBS TYPES") {
                if (line[0] != ' ') {
                    lastSystem = line[0];
                    types_[lastSystem] = std::stoi(line.substr(3, 3));
                }
            } else if (name == "END OF HEADER") {
                return;
            }
        }
    }

    // Applies a text difference: blank keeps, "&" blanks, anything else replaces.
    static void patch(std::string& text, const std::string& difference) {
        if (text.size() < difference.size()) text.resize(difference.size(), ' ');
        for (size_t i = 0; i < difference.size(); ++i) {
            if (difference[i] == '&') {
                text[i] = ' ';
            } else if (difference[i] != ' ') {
                text[i] = difference[i];
            }
        }
    }

    // One differenced field: "k&value" starts an arc of up to k differences.
    static int64_t restore(Arc& arc, bool& live, const std::string& field) {
        const size_t amp = field.find('&');
        if (amp != std::string::npos) {
            arc.maxOrder = std::stoi(field.substr(0, amp));
            arc.terms.assign(1, std::stoll(field.substr(amp + 1)));
            live = true;
            return arc.terms[0];
        }
        if (!live) throw std::runtime_error("difference without an arc: " + field);
        const size_t order = std::min<size_t>(arc.terms.size(), size_t(arc.maxOrder));
        std::vector<int64_t> terms(order + 1);
        terms[order] = std::stoll(field);
        for (size_t k = order; k-- > 0;) terms[k] = arc.terms[k] + terms[k + 1];
        arc.terms = terms;
        return terms[0];
    }

    static std::string fixed(int64_t scaled, int decimals, int width) {
        int64_t unit = 1;
        for (int i = 0; i < decimals; ++i) unit *= 10;
        const uint64_t magnitude = scaled < 0 ? uint64_t(-scaled) : uint64_t(scaled);
        char text[64];
        std::snprintf(text, sizeof text, "%s%llu.%0*llu", scaled < 0 ? "-" : "",
                      static_cast<unsigned long long>(magnitude / uint64_t(unit)), decimals,
                      static_cast<unsigned long long>(magnitude % uint64_t(unit)));
        std::string s = text;
        if (s.size() < size_t(width)) s.insert(0, size_t(width) - s.size(), ' ');
        return s;
    }

    void readEpoch() {
        const std::string& line = take("epoch line");
        const bool whole =
            rinex2_ ? (!line.empty() && line[0] == '&') : (!line.empty() && line[0] == '>');
        if (whole) {
            epoch_ = line;
            if (rinex2_) epoch_[0] = ' ';
        } else {
            if (epoch_.empty()) throw std::runtime_error("difference before a whole epoch line");
            patch(epoch_, line);
        }
        const std::string clockLine = take("clock line");
        std::string clock;
        if (clockLine.empty()) {
            clockLive_ = false;
        } else {
            clock = fixed(restore(clockArc_, clockLive_, clockLine), rinex2_ ? 9 : 12,
                          rinex2_ ? 12 : 15);
        }

        const size_t listAt = rinex2_ ? 32 : 41;
        const int count = std::stoi(epoch_.substr(rinex2_ ? 29 : 32, 3));
        std::string padded = epoch_;
        padded.resize(listAt + size_t(count) * 3, ' ');
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) ids.push_back(padded.substr(listAt + size_t(i) * 3, 3));

        // The epoch line(s) as the writers lay them out.
        std::string head = padded.substr(0, listAt);
        if (rinex2_) {
            for (int i = 0; i < count || i == 0; i += 12) {
                std::string l = i == 0 ? head : std::string(32, ' ');
                for (int k = i; k < count && k < i + 12; ++k) l += ids[size_t(k)];
                if (i == 0 && !clock.empty()) {
                    l.resize(68, ' ');
                    l += clock;
                }
                l.erase(l.find_last_not_of(' ') + 1);
                out_ += l + "\n";
                if (count == 0) break;
            }
        } else {
            std::string l = head + clock;
            l.erase(l.find_last_not_of(' ') + 1);
            out_ += l + "\n";
        }

        std::map<std::string, Sat> now;
        for (const std::string& id : ids) {
            const int types = types_.at(rinex2_ ? ' ' : id[0]);
            Sat sat;
            auto before = sats_.find(id);
            if (before != sats_.end()) sat = before->second;
            sat.live.resize(size_t(types), false);
            sat.arcs.resize(size_t(types));
            if (before == sats_.end()) sat.flags.assign(size_t(types) * 2, ' ');

            const std::string& data = take("satellite line");
            size_t at = 0;
            std::vector<std::string> fields(static_cast<size_t>(types));
            for (int j = 0; j < types; ++j) {
                if (at > data.size()) break;
                size_t end = data.find(' ', at);
                if (end == std::string::npos) end = data.size();
                fields[size_t(j)] = data.substr(at, end - at);
                at = end + 1;
            }
            const std::string difference = at < data.size() ? data.substr(at) : "";
            sat.flags.resize(size_t(types) * 2, ' ');
            if (rinex2_) {
                // 1.0: the flags of a blank observable are blank, whatever they were
                // before, so its difference starts from blanks.
                for (int j = 0; j < types; ++j) {
                    if (!fields[size_t(j)].empty()) continue;
                    sat.flags.replace(size_t(j) * 2, 2, "  ");
                    const std::string written = difference.size() > size_t(j) * 2
                                                    ? difference.substr(size_t(j) * 2, 2)
                                                    : "";
                    if (written.find_first_not_of(' ') != std::string::npos) {
                        ++blankFlagChanges_;
                        break;
                    }
                }
            }
            patch(sat.flags, difference);
            sat.flags.resize(size_t(types) * 2, ' ');
            if (rinex2_) {
                // A 1.0 record's flags end with its last observable: the flags of the
                // blank ones after it are blank.
                size_t end = 0;
                for (int j = 0; j < types; ++j)
                    if (!fields[size_t(j)].empty()) end = size_t(j + 1) * 2;
                std::fill(sat.flags.begin() + std::ptrdiff_t(end), sat.flags.end(), ' ');
                if (difference.size() > end) ++trailingFlagChanges_;
            }

            std::string record = rinex2_ ? "" : id;
            for (int j = 0; j < types; ++j) {
                if (rinex2_ && j > 0 && j % 5 == 0) {
                    record.erase(record.find_last_not_of(' ') + 1);
                    record += "\n";
                }
                if (fields[size_t(j)].empty()) {
                    sat.live[size_t(j)] = false;
                    record += std::string(14, ' ');
                } else {
                    bool live = sat.live[size_t(j)];
                    record += fixed(restore(sat.arcs[size_t(j)], live, fields[size_t(j)]), 3, 14);
                    sat.live[size_t(j)] = live;
                }
                record += sat.flags.substr(size_t(j) * 2, 2);
            }
            record.erase(record.find_last_not_of(' ') + 1);
            out_ += record + "\n";
            now[id] = sat;
        }
        sats_ = std::move(now);  // a satellite missing from an epoch starts afresh
    }

    std::vector<std::string> lines_;
    size_t next_ = 0;
    std::string out_;
    bool rinex2_ = false;
    int trailingFlagChanges_ = 0;
    int blankFlagChanges_ = 0;
    std::map<char, int> types_;
    std::string epoch_;
    Arc clockArc_;
    bool clockLive_ = false;
    std::map<std::string, Sat> sats_;
};

// The RINEX text `compact` stands for.
inline std::string decodeCompactRinex(const std::string& compact) {
    return CompactRinexDecoder().decode(compact);
}

}  // namespace obsforge::test

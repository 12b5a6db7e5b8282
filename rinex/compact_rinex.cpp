/*
 * Encodes RINEX 2.11 or 3 observation text into Compact RINEX 1.0 or 3.0 as the text streams in.
 * process cuts the bytes into lines and holds an unfinished line in pending_ until its line feed
 * or finish. A stage machine routes each line. The first line yields the two CRINEX header lines.
 * Header lines pass through trimmed while the observation type counts are read from them. After
 * the header, each epoch line, any RINEX 2 satellite continuation lines and the observation
 * records are gathered until endEpoch writes three things: the epoch line's text difference, the
 * clock value and the satellite lines collected in body_. Each satellite keeps its arcs of
 * differences up to third order and its flag string across consecutive epochs. The first failure
 * is kept in error_, and from then on every call returns no output.
 */
#include "rinex/compact_rinex.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>

namespace obsforge {

namespace {

// Differences go up to third order; the digit written before '&' when an arc starts is this order.
constexpr int kArcOrder = 3;
// A difference whose upper part (all but its five lowest digits) exceeds this starts
// a new arc, so that decoders with split 5-digit arithmetic restore it.
constexpr int64_t kDifferenceLimit = 100000;
// Fourteen columns of value, then one column each for the loss-of-lock indicator and the signal
// strength.
constexpr size_t kFieldWidth = 16;  // F14.3, LLI, strength
constexpr size_t kValueWidth = 14;
constexpr size_t kRinex2LineWidth = 80;
// The first twelve satellite ids of a RINEX 2 epoch start here, three columns each.
constexpr size_t kRinex2Prefix = 32;  // time, flag and count of a RINEX 2 epoch line
constexpr size_t kRinex3Prefix = 41;  // up to the clock offset of a RINEX 3 epoch line
constexpr int kRinex2ListPerLine = 12;
// One slot for every 7-bit system letter times every number 0 to 99; satellite() uses the index
// letter * 100 + number.
constexpr size_t kSatelliteKeys = 128 * 100;

// A header line's label starts at its 61st column.
std::string_view label(std::string_view line) {
    return line.size() > 60 ? line.substr(60) : std::string_view{};
}

bool labelIs(std::string_view line, std::string_view name) {
    std::string_view text = label(line);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text == name;
}

std::string_view withoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

void trimTrailingBlanks(std::string& text, size_t from) {
    size_t end = text.size();
    while (end > from && text[end - 1] == ' ') --end;
    text.resize(end);
}

// The columns [begin, begin + count) of a line, blanks where the line is shorter.
void appendColumns(std::string& out, std::string_view line, size_t begin, size_t count) {
    // Example: with a 30-character line, begin 28 and count 12, two characters are copied and ten
    // blanks follow.
    const size_t available = begin < line.size() ? std::min(count, line.size() - begin) : 0;
    out.append(line.data() + begin, available);
    out.append(count - available, ' ');
}

// A whole number in columns [begin, begin + width); -1 when not one.
int columnsNumber(std::string_view line, size_t begin, size_t width) {
    // Leading blanks are skipped, but a blank after a digit gives -1, so the number must be
    // right-aligned in its columns. Columns past the line's end count as blanks.
    int value = 0;
    bool digits = false;
    for (size_t i = begin; i < begin + width; ++i) {
        const char c = i < line.size() ? line[i] : ' ';
        if (c == ' ' && !digits) continue;
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        digits = true;
    }
    return digits ? value : -1;
}

enum class Field { kBlank, kValue, kBad };

// A fixed-point field as its digits without the point ("-1178.205" -> -1178205); the
// point must be followed by exactly `decimals` digits at the end of the field.
Field readFixed(const char* text, size_t width, int decimals, int64_t& value) {
    size_t i = 0;
    while (i < width && text[i] == ' ') ++i;
    if (i == width) return Field::kBlank;
    bool negative = false;
    if (text[i] == '-') {
        negative = true;
        ++i;
    }
    int64_t number = 0;
    int afterPoint = -1;
    bool digits = false;
    for (; i < width; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            number = number * 10 + (c - '0');
            digits = true;
            if (afterPoint >= 0) ++afterPoint;
        } else if (c == '.' && afterPoint < 0) {
            afterPoint = 0;
        } else {
            return Field::kBad;
        }
    }
    // "12.34" with 3 decimals, a lone "-" or a second point give kBad.
    if (!digits || afterPoint != decimals) return Field::kBad;
    value = negative ? -number : number;
    return Field::kValue;
}

char* putInteger(char* out, int64_t value) {
    // No int64 needs more than 20 characters, so 24 leaves room.
    return std::to_chars(out, out + 24, value).ptr;
}

// The difference of `now` to `before`: a blank where nothing changed, the new character
// where one did, "&" where a character became blank (also past the end of `now`);
// without trailing blanks. Writes at most max(sizes) characters.
char* putTextDifference(char* out, std::string_view before, std::string_view now) {
    // Example: before "ABC D" and now "AXC" give " X  &": B changed to X, the blank past "AXC"
    // stays blank, and the vanished D becomes '&'.
    char* const start = out;
    const size_t common = std::min(before.size(), now.size());
    for (size_t i = 0; i < common; ++i) {
        const char c = now[i];
        *out++ = c == before[i] ? ' ' : c == ' ' ? '&' : c;
    }
    for (size_t i = common; i < now.size(); ++i) *out++ = now[i] == ' ' ? '&' : now[i];
    // Past the end of `now`, a blank stays unmarked and any other character is cleared with '&'.
    for (size_t i = common; i < before.size(); ++i) *out++ = before[i] == ' ' ? ' ' : '&';
    while (out > start && out[-1] == ' ') --out;
    return out;
}

// The difference of a Compact RINEX 1.0 flag string to the one before: as above over
// the characters `now` has, where `before` counts as blank past its end; nothing for
// what lies past the end of `now` (the flags of trailing observables that are blank
// now), as the archives' compressor writes it. The caller blanks the flags `before`
// holds for observables that are blank now.
char* putFlagDifference(char* out, std::string_view before, std::string_view now) {
    char* const start = out;
    for (size_t i = 0; i < now.size(); ++i) {
        const char c = now[i];
        const char was = i < before.size() ? before[i] : ' ';
        *out++ = c == was ? ' ' : c == ' ' ? '&' : c;
    }
    while (out > start && out[-1] == ' ') --out;
    return out;
}

void appendTextDifference(std::string& out, std::string_view before, std::string_view now) {
    const size_t start = out.size();
    // The buffer is grown to the most putTextDifference can write, then cut to what it wrote.
    out.resize(start + std::max(before.size(), now.size()));
    char* end = putTextDifference(out.data() + start, before, now);
    out.resize(size_t(end - out.data()));
}

// One value of an arc: "3&value" where an arc starts (also when a difference would
// exceed the limit), else the difference of the arc's order; nothing for a missing
// value, which ends the arc. At most 23 characters.
char* putArcValue(char* out, CompactArc& arc, bool present, int64_t value) {
    // A missing value sets order -1, so the next value starts a new arc.
    if (!present) {
        arc.order = -1;
        return out;
    }
    if (arc.order >= 0) {
        // The order grows by one with each continued epoch until it reaches kArcOrder.
        const int order = std::min(arc.order + 1, kArcOrder);
        // terms[k] is the k-th difference against the arc's stored terms. Example: after a start
        // with 100 (terms {100,0,0,0}), the value 105 writes 5 and stores {105,5}. Then 111 writes
        // 1, because 111-105=6 and 6-5=1.
        std::array<int64_t, 4> terms{};
        terms[0] = value;
        for (int k = 1; k <= order; ++k)
            terms[size_t(k)] = terms[size_t(k - 1)] - arc.terms[size_t(k - 1)];
        const int64_t difference = terms[size_t(order)];
        // The magnitude is taken in unsigned arithmetic, so even the most negative difference has
        // one.
        const uint64_t magnitude =
            difference < 0 ? uint64_t(0) - uint64_t(difference) : uint64_t(difference);
        // A difference of 10000000000 is kept, since 100000 is not above the limit. A difference
        // of 10000100000 gives 100001, so it restarts the arc.
        if (magnitude / 100000 <= uint64_t(kDifferenceLimit)) {
            arc.terms = terms;
            arc.order = order;
            return putInteger(out, difference);
        }
    }
    // A restart writes the full value, for example "3&23619095450", and makes it the arc's only
    // term.
    arc.order = 0;
    arc.terms = {value, 0, 0, 0};
    *out++ = char('0' + kArcOrder);
    *out++ = '&';
    return putInteger(out, value);
}

}  // namespace

std::string crinexDateText(int64_t unixTime) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A zero time stands for the current time. The text is "DD-Mon-YY HH:MM" in UTC.
    const std::time_t time = unixTime != 0 ? std::time_t(unixTime) : std::time(nullptr);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%s-%02d %02d:%02d", utc.tm_mday,
                  kMonths[utc.tm_mon % 12], utc.tm_year % 100, utc.tm_hour, utc.tm_min);
    return text;
}

CompactRinexEncoder::CompactRinexEncoder(std::string program, std::string dateText)
    : program_(std::move(program)), dateText_(std::move(dateText)), satellites_(kSatelliteKeys) {}

CompactRinexEncoder::~CompactRinexEncoder() = default;

void CompactRinexEncoder::fail(std::string reason) {
    // Only the first reason is kept. Later failures change nothing.
    if (error_.empty()) error_ = "cannot write Compact RINEX: " + std::move(reason);
}

std::string_view CompactRinexEncoder::process(std::string_view bytes) {
    // Each call returns only the output of the lines this call completed. The view lasts until the
    // next call clears out_.
    out_.clear();
    while (!bytes.empty() && error_.empty()) {
        const void* end = std::memchr(bytes.data(), '\n', bytes.size());
        if (!end) {
            pending_.append(bytes);
            break;
        }
        const size_t length = size_t(static_cast<const char*>(end) - bytes.data());
        // A line wholly inside this piece is read in place; otherwise it is joined to the bytes
        // held from earlier pieces.
        if (pending_.empty()) {
            line(bytes.substr(0, length));
        } else {
            pending_.append(bytes.data(), length);
            line(pending_);
            pending_.clear();
        }
        bytes.remove_prefix(length + 1);
    }
    // After a failure, nothing the call produced is returned, not even lines encoded before it.
    if (!error_.empty()) out_.clear();
    return out_;
}

std::string_view CompactRinexEncoder::finish() {
    out_.clear();
    if (!pending_.empty() && error_.empty()) {
        std::string last = std::move(pending_);
        pending_.clear();
        line(last);
    }
    // The text must end at an epoch boundary: a header or epoch cut short fails.
    if (error_.empty() && stage_ != Stage::kEpochLine)
        fail("the observation text ends inside its header or an epoch");
    if (!error_.empty()) out_.clear();
    return out_;
}

void CompactRinexEncoder::line(std::string_view text) {
    switch (stage_) {
        case Stage::kFirstLine: {
            // Column 21 must hold 'O'. The version must be "2.11", or start with 3, in the
            // right-aligned version columns.
            const bool observation = text.size() > 20 && text[20] == 'O';
            if (!observation ||
                (text.substr(0, 9) != "     2.11" && text.substr(0, 6) != "     3")) {
                fail("not a RINEX 2.11 or 3 observation file");
                return;
            }
            // The sixth column holds the major version digit.
            version_ = text[5] == '2' ? 2 : 3;
            char first[96];
            // Program and date are cut to 40 and 20 columns so that the labels stay in place.
            std::snprintf(first, sizeof first, "%-20s%-40sCRINEX VERS   / TYPE\n",
                          version_ == 2 ? "1.0" : "3.0", "COMPACT RINEX FORMAT");
            char second[128];
            std::snprintf(second, sizeof second, "%-40.40s%-20.20sCRINEX PROG / DATE\n",
                          program_.c_str(), dateText_.c_str());
            out_ += first;
            out_ += second;
            stage_ = Stage::kHeader;
            // The RINEX first line itself then passes on like any header line.
            headerLine(text);
            return;
        }
        case Stage::kHeader:
            headerLine(text);
            return;
        case Stage::kEpochLine:
            epochLine(text);
            return;
        case Stage::kSatelliteList:
            satelliteListLine(text);
            return;
        case Stage::kRecords:
            recordLine(text);
            return;
    }
}

void CompactRinexEncoder::headerLine(std::string_view text) {
    out_.append(withoutTrailingBlanks(text));
    out_.push_back('\n');
    if (version_ == 2 && labelIs(text, "# / TYPES OF OBSERV")) {
        // Continuation lines leave the count columns blank; that gives -1, so the first line's
        // count stays.
        const int count = columnsNumber(text, 0, 6);
        if (count > 0) typeCounts_[0] = count;
    } else if (version_ == 3 && labelIs(text, "SYS / # / OBS TYPES") && !text.empty() &&
               text[0] != ' ') {
        const int count = columnsNumber(text, 3, 3);
        if (count < 0) return fail("unreadable observation type count");
        typeCounts_[static_cast<unsigned char>(text[0]) & 127] = count;
    } else if (labelIs(text, "END OF HEADER")) {
        stage_ = Stage::kEpochLine;
    }
}

void CompactRinexEncoder::epochLine(std::string_view text) {
    const bool rinex2 = version_ == 2;
    const size_t flagColumn = rinex2 ? 28 : 31;
    if (!rinex2 && (text.empty() || text[0] != '>')) return fail("an epoch line was expected");
    // The flag is in column 29 (RINEX 2) or 32 (RINEX 3), and the satellite count is in the three
    // columns after it.
    const int flag = columnsNumber(text, flagColumn, 1);
    const int count = columnsNumber(text, flagColumn + 1, 3);
    if (flag < 0 || count < 0) return fail("unreadable epoch line");
    // Only flags 0 and 1 are encoded; event epochs fail.
    if (flag > 1) return fail("event records are not supported");
    // The serial tells encodeSatellite whether a satellite was in the epoch just before.
    ++epochSerial_;
    epoch_.clear();
    body_.clear();
    clockText_.clear();
    recordIndex_ = 0;
    if (rinex2) {
        // epoch_ keeps the prefix and the listed ids; continuation lines add the rest, so id i
        // lies at column 32 + 3i. The clock offset is in columns 69 to 80.
        appendColumns(epoch_, text, 0, kRinex2Prefix);
        const int listed = std::min(count, kRinex2ListPerLine);
        appendColumns(epoch_, text, kRinex2Prefix, size_t(listed) * 3);
        appendColumns(clockText_, text, 68, 12);
        satellitesLeft_ = count - listed;
        // Five 16-column fields fit an 80-column line, so 8 types give (8+4)/5 = 2 lines per
        // record.
        linesPerRecord_ = std::max(1, (typeCounts_[0] + 4) / 5);
    } else {
        // In RINEX 3, recordLine appends each record's id after the 41-column prefix.
        appendColumns(epoch_, text, 0, kRinex3Prefix);
        appendColumns(clockText_, text, kRinex3Prefix, 15);
        satellitesLeft_ = 0;
        linesPerRecord_ = 1;
    }
    recordsLeft_ = count;
    if (satellitesLeft_ > 0) {
        stage_ = Stage::kSatelliteList;
    } else if (count > 0) {
        stage_ = Stage::kRecords;
        record_.clear();
    } else {
        // An epoch with no satellites ends at once.
        endEpoch();
    }
}

void CompactRinexEncoder::satelliteListLine(std::string_view text) {
    const int listed = std::min(satellitesLeft_, kRinex2ListPerLine);
    // Continuation lines carry their ids in the same columns as the epoch line.
    appendColumns(epoch_, text, kRinex2Prefix, size_t(listed) * 3);
    satellitesLeft_ -= listed;
    if (satellitesLeft_ == 0) {
        stage_ = Stage::kRecords;
        record_.clear();
    }
}

void CompactRinexEncoder::recordLine(std::string_view text) {
    if (version_ == 3) {
        // The first three columns are the satellite id, padded to three. It joins the epoch text,
        // and its observations start at column 4.
        const std::string_view id = text.substr(0, std::min<size_t>(3, text.size()));
        epoch_.append(id);
        epoch_.append(3 - id.size(), ' ');
        encodeSatellite(std::string_view(epoch_).substr(epoch_.size() - 3),
                        text.size() > 3 ? text.substr(3) : std::string_view{});
        if (--recordsLeft_ == 0) endEpoch();
        return;
    }
    // A RINEX 2 record is gathered as linesPerRecord_ lines padded to 80 columns, and the
    // satellite's id is then taken from the epoch's list.
    if (withoutTrailingBlanks(text).size() > kRinex2LineWidth)
        return fail("an observation line longer than 80 characters");
    appendColumns(record_, text, 0, kRinex2LineWidth);
    if (record_.size() < size_t(linesPerRecord_) * kRinex2LineWidth) return;
    const std::string_view id =
        std::string_view(epoch_).substr(kRinex2Prefix + 3 * recordIndex_, 3);
    ++recordIndex_;
    encodeSatellite(id, record_);
    record_.clear();
    if (--recordsLeft_ == 0) endEpoch();
}

CompactRinexEncoder::Satellite* CompactRinexEncoder::satellite(std::string_view id) {
    if (id.size() != 3) return nullptr;
    unsigned char letter = static_cast<unsigned char>(id[0]);
    // In RINEX 2, a blank system letter is read as 'G'.
    if (letter == ' ' && version_ == 2) letter = 'G';
    const int number = columnsNumber(id, 1, 2);
    // Ids of other than three characters, letters past 7 bits or an unreadable number give null.
    if (letter >= 128 || number < 0) return nullptr;
    std::unique_ptr<Satellite>& slot = satellites_[size_t(letter) * 100 + size_t(number)];
    // A slot is created on first sight and kept for the whole file.
    if (!slot) slot = std::make_unique<Satellite>();
    return slot.get();
}

void CompactRinexEncoder::encodeSatellite(std::string_view id, std::string_view record) {
    Satellite* sat = satellite(id);
    const int types =
        version_ == 2 ? typeCounts_[0] : typeCounts_[static_cast<unsigned char>(id[0]) & 127];
    if (!sat || types <= 0)
        return fail("unknown satellite or observation types '" + std::string(id) + "'");
    // A lastEpoch equal to the current serial means this epoch already listed the satellite.
    if (sat->lastEpoch == epochSerial_) return fail("satellite listed twice in one epoch");
    // Text past the header's observation types would be lost.
    const size_t typesWidth = size_t(types) * kFieldWidth;
    if (record.size() > typesWidth &&
        record.find_first_not_of(' ', typesWidth) != std::string_view::npos)
        return fail("more observations than the header lists for '" + std::string(id) + "'");
    // An arc goes on only when the satellite was in the epoch just before (a lastEpoch of 0 counts
    // as never seen) and has the same number of types. Otherwise its arcs and flags start anew.
    const bool continuing = sat->lastEpoch != 0 && sat->lastEpoch + 1 == epochSerial_;
    if (!continuing || sat->arcs.size() != size_t(types)) {
        sat->arcs.assign(size_t(types), CompactArc{});
        sat->flags.clear();
    }
    sat->lastEpoch = epochSerial_;

    // The flags are built in the member buffer, and the swap at the end gives them to the
    // satellite.
    std::string& flags = flags_;
    flags.assign(size_t(types) * 2, ' ');
    // Per observable at most 23 characters and a blank, then the flags.
    line_.resize(size_t(types) * 26 + 4);
    char* const start = line_.data();
    char* out = start;
    char blankTail[kFieldWidth];
    size_t flagsEnd = 0;  // past the flags of the last observable with a value
    for (int j = 0; j < types; ++j) {
        const size_t begin = size_t(j) * kFieldWidth;
        const char* field = record.data() + begin;
        // A record that ends inside this field is copied into a blank-padded field, so missing
        // columns read as blank.
        if (begin + kFieldWidth > record.size()) {
            std::memset(blankTail, ' ', kFieldWidth);
            if (begin < record.size()) std::memcpy(blankTail, field, record.size() - begin);
            field = blankTail;
        }
        int64_t value = 0;
        // Values have three decimals. The two columns after the 14-column value are the flags.
        const Field kind = readFixed(field, kValueWidth, 3, value);
        if (kind == Field::kBad)
            return fail("unreadable observation value '" + std::string(field, kValueWidth) + "'");
        out = putArcValue(out, sat->arcs[size_t(j)], kind == Field::kValue, value);
        *out++ = ' ';
        // 1.0: a blank observable's flags are reset without a mark (as the archives'
        // compressor does), so what it had before is no change to write.
        if (kind == Field::kBlank && version_ == 2 && sat->flags.size() > size_t(j) * 2)
            sat->flags.replace(size_t(j) * 2, 2, "  ");
        flags[size_t(j) * 2] = field[kValueWidth];
        flags[size_t(j) * 2 + 1] = field[kValueWidth + 1];
        // Example: with four types and values only in the first two, flagsEnd is 4, and RINEX 2
        // drops the last two observables' flags.
        if (kind == Field::kValue) flagsEnd = size_t(j + 1) * 2;
    }
    if (version_ == 2) {
        // A RINEX 2.11 record ends with its last observable: the flags of blank
        // observables after it are not part of it.
        flags.resize(flagsEnd);
        out = putFlagDifference(out, sat->flags, flags);
    } else {
        out = putTextDifference(out, sat->flags, flags);
    }
    while (out > start && out[-1] == ' ') --out;
    *out++ = '\n';
    body_.append(start, size_t(out - start));
    sat->flags.swap(flags);
}

void CompactRinexEncoder::endEpoch() {
    if (!error_.empty()) return;
    if (firstEpoch_) {
        const size_t start = out_.size();
        out_.append(epoch_);
        // CRINEX 1.0 marks the first epoch line by putting '&' in its first column.
        if (version_ == 2) out_[start] = '&';
        trimTrailingBlanks(out_, start);
        firstEpoch_ = false;
    } else {
        // Every later epoch line is written as its difference to the one before.
        appendTextDifference(out_, previousEpoch_, epoch_);
    }
    out_.push_back('\n');
    previousEpoch_.swap(epoch_);

    int64_t clock = 0;
    // The clock has 9 decimals in RINEX 2 and 12 in RINEX 3. A blank clock writes an empty line
    // and ends its arc.
    const Field kind =
        readFixed(clockText_.data(), clockText_.size(), version_ == 2 ? 9 : 12, clock);
    if (kind == Field::kBad) return fail("unreadable receiver clock offset '" + clockText_ + "'");
    char clockField[32];
    char* end = putArcValue(clockField, clockArc_, kind == Field::kValue, clock);
    *end++ = '\n';
    // The clock line comes first, then the satellite lines gathered in body_.
    out_.append(clockField, size_t(end - clockField));
    out_.append(body_);
    stage_ = Stage::kEpochLine;
}

}  // namespace obsforge

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rinex/output_sink.h"

namespace obsforge {

// "13-Dec-26 00:46": the run time as the "CRINEX PROG / DATE" line gives it (UTC).
std::string crinexDateText(int64_t unixTime);

// One observable's arc: the value and its differences up to the arc's order.
struct CompactArc {
    int order = -1;  // -1: no arc; else how many differences the arc has built up
    std::array<int64_t, 4> terms{};
};

// Turns RINEX observation text, as the writers produce it, into Compact RINEX while it
// streams past: version 1.0 from RINEX 2.11, 3.0 from RINEX 3.04 (chosen by the first
// header line). Header lines pass unchanged (without trailing blanks) after the two
// CRINEX lines. Per epoch: the epoch line with every satellite on it and without the
// clock offset, as a text difference to the previous one; the clock offset line; one
// line per satellite with each observable as an integer differenced along its arc up to
// the third order, then the LLI and strength characters as a text difference.
//
// Input it cannot read (not an observation file, a malformed number, an event record)
// sets error() and stops the output, rather than writing a file no one can restore.
class CompactRinexEncoder final : public OutputSink {
  public:
    CompactRinexEncoder(std::string program, std::string dateText);
    ~CompactRinexEncoder() override;

    std::string_view process(std::string_view bytes) override;
    std::string_view finish() override;
    std::string error() const override { return error_; }

  private:
    struct Satellite {
        uint32_t lastEpoch = 0;        // serial of the last epoch it was listed in
        std::string flags;             // LLI and strength characters of its last record
        std::vector<CompactArc> arcs;  // per observable
    };
    enum class Stage { kFirstLine, kHeader, kEpochLine, kSatelliteList, kRecords };

    void line(std::string_view text);
    void headerLine(std::string_view text);
    void epochLine(std::string_view text);
    void satelliteListLine(std::string_view text);
    void recordLine(std::string_view text);
    void encodeSatellite(std::string_view id, std::string_view record);
    void endEpoch();
    void fail(std::string reason);
    Satellite* satellite(std::string_view id);

    std::string program_, dateText_;
    Stage stage_ = Stage::kFirstLine;
    int version_ = 0;                    // 2 or 3: the RINEX version read
    std::array<int, 128> typeCounts_{};  // RINEX 3: per system letter; RINEX 2: index 0
    std::string error_;
    std::string pending_;  // a line cut by the end of a piece
    std::string out_;

    // The epoch being read.
    uint32_t epochSerial_ = 0;
    int satellitesLeft_ = 0;  // RINEX 2 listing: identifiers still to read
    int recordsLeft_ = 0;     // satellite records of the epoch still to read
    int linesPerRecord_ = 1;  // RINEX 2: lines per satellite record
    size_t recordIndex_ = 0;  // next satellite of the listing (RINEX 2)
    std::string epoch_;       // compact epoch line: time, flag, count, identifiers
    std::string clockText_;
    std::string record_;  // RINEX 2: the lines of one satellite record joined
    std::string body_;    // the encoded satellite lines of the epoch
    std::string previousEpoch_;
    CompactArc clockArc_;
    bool firstEpoch_ = true;
    std::vector<std::unique_ptr<Satellite>> satellites_;  // by satellite key
    std::string flags_;                                   // of the satellite being encoded
    std::string line_;
};

}  // namespace obsforge

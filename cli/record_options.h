#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/convert_options.h"
#include "stream/byte_source.h"

namespace obsforge {

// What `obsforge-cli record` was asked to do: convert's conversion and archive
// options (settings, output directory), and the recording's own.
struct RecordOptions {
    ConvertOptions convert;
    std::string source;  // empty with --finish
    uint32_t latencySeconds = 60;
    bool once = false;
    bool finish = false;
    std::string statusPath;
    // --silence-timeout, --reconnect-delay, --allow: the source's floor of
    // silence, its reconnect delays and the peers it lets in.
    stream::SourceOptions sourceOptions;
    std::vector<std::string> sourceOptionsGiven;
};

struct RecordParse {
    std::optional<RecordOptions> options;
    std::string error;  // one line; set when options is empty
};

// Reads the arguments after "record": convert's options that make sense for a
// stream, --period (default 1h), --latency, --once, --finish, --status, and the
// source's --silence-timeout, --reconnect-delay and --allow. The site
// code is required (--site, or --sitelog FILE naming the station).
RecordParse parseRecordOptions(const std::vector<std::string>& args);

const char* recordHelpText();

}  // namespace obsforge

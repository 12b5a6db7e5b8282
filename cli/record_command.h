#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "cli/convert_command.h"

namespace obsforge {

// The whole `record` command: parses the arguments after "record", records (or
// finishes) and returns the exit status; `interrupted` is set by the caller's
// SIGINT/SIGTERM handler and stops the recording cleanly.
int runRecordCommand(const std::vector<std::string>& args, const ConsoleStreams& streams,
                     std::atomic<bool>& interrupted);

}  // namespace obsforge

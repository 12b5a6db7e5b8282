#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversion_settings.h"

namespace obsforge {

// What `obsforge-cli convert` was asked to do. `settings` holds every
// conversion option; the per-file fields (input, directories, progress
// channel, run registry) are filled for each log when it starts.
struct ConvertOptions {
    ConversionSettings settings;
    std::vector<std::string> inputs;  // files and directories, as given
    std::string outputDirectory;      // empty: each log's own directory
    int jobs = 1;
    bool join = false;  // every log given is one recording
    bool quiet = false;
    bool json = false;
    bool help = false;
    bool version = false;
    // Quality check of every converted log (text summary, JSON and figure).
    bool qualityCheck = false;
    double elevationMaskDeg = 10.0;
    bool qualityFigure = true;        // LOG.qc.png beside LOG.qc.json
    bool qualityOptionGiven = false;  // --mask or --no-figure, which mean nothing without a check
};

struct ConvertParse {
    std::optional<ConvertOptions> options;
    std::string error;  // one line naming the option; set when options is empty
};

// What another command that shares convert's options adds to them: options of
// its own (looked up first) and convert's options it refuses, with the reason.
struct ExtraOptions {
    std::map<std::string, std::function<std::string(const std::string&)>> values;
    std::map<std::string, std::function<void()>> flags;
    std::map<std::string, std::string> refused;  // "--join" -> "means nothing here"
};

// Walks the arguments with convert's options and `extra`'s: options set into
// `options` (or handed to `extra`), the other arguments (and all after "--")
// appended to options.inputs. Returns the first error, empty when all are accepted.
std::string walkOptions(const std::vector<std::string>& args, ConvertOptions& options,
                        const ExtraOptions& extra);

// Reads the arguments after "convert". Every value is checked the way the
// dialog checks its fields; the first bad one ends parsing with its message.
ConvertParse parseConvertOptions(const std::vector<std::string>& args);

// One option of convert that takes a value (as "--antenna", without the value), checked
// and set into `options` exactly as convert does: other commands that take the same
// options (edit-header's header options) parse them here. Returns the error, empty when
// accepted; an option convert does not know is an error too.
std::string parseConvertValueOption(const std::string& name, const std::string& value,
                                    ConvertOptions& options);

// --sitelog's value: an existing file or directory; the message when it is not.
std::string checkSiteLogPath(const std::string& path);

// A copy of every option of `base`, without its input file.
ConversionSettings copySettings(const ConversionSettings& base);

// The convert command's --help text.
const char* convertHelpText();

}  // namespace obsforge

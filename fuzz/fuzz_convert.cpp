// Fuzz entry for a whole conversion: the input is a receiver log held in
// memory, converted into RINEX 2.11 and 3.04 files. The files go to a
// directory of this process on a memory file system and are removed after
// every input. The last byte also picks a few options, so the interval,
// ephemeris-only and number-style paths, files per period (a minute or a
// quarter hour, so that short logs cross boundaries) and the Compact RINEX
// and gzip stages are reached too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/conversion_engine.h"
#include "receiver/log_input.h"

namespace {

using namespace obsforge;

class QuietChannel : public ProgressChannel {
  public:
    void send(const ProgressEvent&) override {}
    void post(const ProgressEvent&) override {}
    void messageBox(const std::string&, MessageBoxKind) override {}
};

const std::string& outputDirectory() {
    static const std::string directory = [] {
        std::error_code error;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, error))
            base = std::filesystem::temp_directory_path();
        const std::filesystem::path path = base / ("obsforge-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path, error);
        return path.string() + "/";
    }();
    return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t options = size > 0 ? data[size - 1] : 0;
    QuietChannel channel;
    ConversionEngine engine;
    ConversionSettings settings;
    settings.inputFile = LogInput::fromMemory(data, size);
    settings.inputFileName = "FUZZ.dat";
    settings.inputDirectory = outputDirectory();
    settings.outputDirectory = outputDirectory();
    settings.progressWindow = &channel;
    settings.writeRinex2 = true;
    settings.writeRinex3 = true;
    settings.overwrite = true;
    settings.referenceWeek = 2200;
    settings.runTime = 1646870400;
    settings.leapSeconds = 18;
    if (options & 0x01) {
        settings.intervalGiven = true;
        settings.intervalSeconds = 5;
    }
    settings.ephemerisOnly = (options & 0x04) != 0;
    settings.fortranD = (options & 0x10) != 0;
    settings.outputGalileoE1B = (options & 0x20) != 0;
    if (options & 0x02) settings.periodSeconds = (options & 0x80) ? 60 : 900;
    settings.compactRinex = (options & 0x08) != 0;
    settings.gzip = (options & 0x40) != 0;
    engine.runConversion(&settings);

    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(outputDirectory(), error)) {
        std::filesystem::remove(entry.path(), error);
    }
    return 0;
}

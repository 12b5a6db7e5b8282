// Fuzz entry for the recorder's stream path: the input is a receiver's stream,
// fed to a spool in pieces of random sizes (drawn from the input's last byte),
// each period converted and released once the next one has begun, the last
// ones at the end of the stream. Checked against the whole stream:
// - every byte is in exactly one chunk or among the very late frames, and
//   without late frames the chunks are the stream itself, in order;
// - when the whole stream and every period convert, the periods hold the
//   whole conversion's epochs, and each observation file the whole
//   conversion writes under the same name has the same bytes (but for a
//   period of a single epoch, which states no interval).
// Everything lives on a memory file system and is removed after every input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "engine/conversion_engine.h"
#include "engine/result_codes.h"
#include "receiver/log_input.h"
#include "recorder/period_conversion.h"
#include "recorder/spool.h"

namespace {

using namespace obsforge;
namespace fs = std::filesystem;

constexpr uint32_t kPeriodSeconds = 60;  // short logs cross boundaries

class QuietChannel : public ProgressChannel {
  public:
    void send(const ProgressEvent&) override {}
    void post(const ProgressEvent&) override {}
    void messageBox(const std::string&, MessageBoxKind) override {}
};

const fs::path& workDirectory() {
    static const fs::path directory = [] {
        std::error_code error;
        fs::path base = "/dev/shm";
        if (!fs::is_directory(base, error)) base = fs::temp_directory_path();
        return base / ("obsforge-fuzz-record-" + std::to_string(::getpid()));
    }();
    return directory;
}

std::string folder(const char* name) {
    const fs::path path = workDirectory() / name;
    std::error_code error;
    fs::create_directories(path, error);
    return path.string() + "/";
}

std::string readBytes(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void fill(ConversionSettings& settings, const std::string& output) {
    settings.siteCode = "FUZZ";
    settings.outputDirectory = output;
    settings.referenceWeek = 2200;
    settings.runTime = 1646870400;
    settings.periodSeconds = kPeriodSeconds;
    settings.writeRinex2 = true;
    settings.writeRinex3 = true;
}

void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "fuzz_record_stream: %s %s\n", what, detail.c_str());
    std::abort();
}

struct Recording {
    std::string chunks;  // every converted chunk's bytes, in stream order
    int64_t epochs = 0;
    bool allConverted = true;
    // Files of single-epoch periods: they state no interval where the whole
    // stream's state its interval, a difference the recorder documents.
    std::set<std::string> noInterval;
};

void convertHeld(recorder::StreamSpool& spool, const std::string& output, bool all,
                 Recording& recording) {
    if (all) spool.closeOpenPeriod();
    for (const recorder::HeldPeriod& held : spool.heldPeriods()) {
        if (held.open) continue;
        const recorder::PeriodInput input = spool.inputOf(held.start);
        for (const std::string& path : input.paths) {
            if (fs::path(path).filename().string().starts_with("chunk-"))
                recording.chunks += readBytes(path);
        }
        ConversionEngine engine;
        const ConversionOutcome outcome = recorder::convertPeriod(
            input, [&](ConversionSettings& settings) { fill(settings, output); }, engine);
        if (outcome.resultCode == kResultConverted) {
            recording.epochs += int64_t(outcome.summary.epochs);
            if (outcome.summary.epochs <= 1) {
                for (const std::string& file : outcome.summary.filesWritten)
                    recording.noInterval.insert(fs::path(file).filename().string());
            }
        } else {
            recording.allConverted = false;
        }
        spool.release(held.start);
    }
}

bool isObservationFile(const std::string& name) {
    return name.ends_with("o") || name.ends_with("MO.rnx");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::error_code error;
    fs::remove_all(workDirectory(), error);
    const std::string spoolDirectory = folder("spool");
    const std::string recorded = folder("recorded");
    const std::string whole = folder("whole");

    std::string problem;
    std::unique_ptr<recorder::StreamSpool> spool =
        recorder::StreamSpool::open(spoolDirectory, kPeriodSeconds, problem);
    if (!spool) fail("cannot open the spool:", problem);
    std::minstd_rand random(size > 0 ? data[size - 1] : 0);
    const size_t largest = size_t(1) << (random() % 12);
    Recording recording;
    size_t at = 0;
    for (int pieces = 1; at < size; ++pieces) {
        const size_t piece = std::min(size - at, size_t(random() % largest) + 1);
        spool->append({data + at, piece});
        at += piece;
        if (pieces % 8 == 0) {
            if (!spool->sync(std::to_string(at), problem)) fail("sync:", problem);
            convertHeld(*spool, recorded, false, recording);
        }
    }
    spool->endOfStream();
    if (!spool->sync(std::to_string(at), problem)) fail("sync:", problem);
    convertHeld(*spool, recorded, true, recording);
    const recorder::SpoolCounts counts = spool->counts();
    spool.reset();

    // Bytes before the first epoch stay in a chunk of no period; very late
    // frames in a file of their own.
    std::string leftOver, late;
    for (const auto& entry : fs::directory_iterator(fs::path(spoolDirectory) / ".obsforge-spool")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("chunk-")) leftOver += readBytes(entry.path().string());
        if (name == "late-frames.dat") late = readBytes(entry.path().string());
    }
    if (counts.bytesReceived != size) fail("bytes received", std::to_string(counts.bytesReceived));
    if (recording.chunks.size() + leftOver.size() + late.size() != size)
        fail("bytes lost or doubled");
    if (counts.lateFrames == 0 &&
        recording.chunks + leftOver != std::string(reinterpret_cast<const char*>(data), size))
        fail("the chunks are not the stream");

    QuietChannel channel;
    ConversionEngine engine;
    ConversionSettings settings;
    fill(settings, whole);
    settings.inputFile = LogInput::fromMemory(data, size);
    settings.inputFileName = "FUZZ.dat";
    settings.progressWindow = &channel;
    const bool wholeConverted = engine.runConversion(&settings) == kResultConverted;
    if (wholeConverted && recording.allConverted && leftOver.empty()) {
        if (int64_t(engine.summary().epochs) != recording.epochs)
            fail("epochs", std::to_string(engine.summary().epochs) + " in the whole stream, " +
                               std::to_string(recording.epochs) + " in its periods");
        for (const auto& entry : fs::directory_iterator(whole)) {
            const std::string name = entry.path().filename().string();
            const fs::path mine = fs::path(recorded) / name;
            if (!isObservationFile(name) || !fs::exists(mine) || recording.noInterval.count(name))
                continue;
            if (readBytes(entry.path().string()) != readBytes(mine.string()))
                fail("differs from the whole conversion:", name);
        }
    }
    fs::remove_all(workDirectory(), error);
    return 0;
}

// Fuzz entry for edit-header: the input as an observation file (plain, Compact RINEX or
// gzipped, told by its bytes) and once more gzipped, edited from a site log and header
// options, checked, and renamed, in a scratch directory of its own.
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/edit_header_command.h"

namespace {

using namespace obsforge;
namespace fs = std::filesystem;

// A site log with two receiver entries and two antenna entries, each with its own installation and
// removal times. The header options are taken from it.
constexpr const char* kSiteLog =
    "     TEST00DEU Site Information Form (site log v2.0)\n\n"
    "1.   Site Identification of the GNSS Monument\n\n"
    "     Nine Character ID        : TEST00DEU\n"
    "     IERS DOMES Number        : 10001M001\n\n"
    "2.   Site Location Information\n\n"
    "     Country or Region        : DEU\n"
    "       X coordinate (m)       : 4027881.628\n"
    "       Y coordinate (m)       : 306998.763\n"
    "       Z coordinate (m)       : 4919499.013\n\n"
    "3.   GNSS Receiver Information\n\n"
    "3.1  Receiver Type            : OFSIM GNSS\n"
    "     Serial Number            : SN0042\n"
    "     Firmware Version         : 2.7.0\n"
    "     Date Installed           : 2020-01-01T00:00Z\n"
    "     Date Removed             : 2022-03-10T00:01Z\n\n"
    "3.2  Receiver Type            : OFSIM GNSS\n"
    "     Serial Number            : SN0042\n"
    "     Firmware Version         : 2.7.1\n"
    "     Date Installed           : 2022-03-10T00:02Z\n\n"
    "4.   GNSS Antenna Information\n\n"
    "4.1  Antenna Type             : TALAT100        NONE\n"
    "     Serial Number            : 77\n"
    "     Marker->ARP Up Ecc. (m)  : 1.5000\n"
    "     Marker->ARP North Ecc(m) : 0.0100\n"
    "     Marker->ARP East Ecc(m)  : 0.0200\n"
    "     Date Installed           : 2020-01-01T00:00Z\n"
    "     Date Removed             : 2022-03-10T00:03Z\n\n"
    "4.2  Antenna Type             : TRM57971.00     NONE\n"
    "     Serial Number            : 88\n"
    "     Date Installed           : 2022-03-10T00:03Z\n";

// Names of each kind the command tells files by.
constexpr const char* kNames[] = {"test0690.22o", "test0690.22d",
                                  "ABCD00USA_R_20220690000_01D_30S_MO.rnx",
                                  "ABCD00USA_R_20220690000_01D_30S_MO.crx", "test0690.22n"};

// Made once per process. clearFiles keeps .log files, so the site log written here lasts across
// inputs.
const std::string& scratch() {
    static const std::string directory = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-edit-header-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        // When mkdtemp fails, the current directory is used instead.
        std::string path = made ? std::string(made) + "/" : std::string("./");
        std::ofstream(path + "test00deu_20220301.log") << kSiteLog;
        return path;
    }();
    return directory;
}

// Returns the input wrapped as a gzip stream (window bits 16 + MAX_WBITS), or an empty string when
// the deflater can't be set up.
std::string gzipped(const uint8_t* data, size_t size) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound after init covers the gzip wrapper. The extra 32 bytes are slack, so one
    // Z_FINISH call can finish the stream.
    std::string out(deflateBound(&stream, uLong(size)) + 32, '\0');
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Trims the buffer to the bytes actually produced.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Removes everything but the site log, so each input starts with only its own files.
void clearFiles(const std::string& directory) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (entry.path().extension() != ".log") fs::remove(entry.path(), error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 1 MiB are skipped. This also keeps the uInt conversions in gzipped within range.
    if (size > (1 << 20)) return 0;
    const std::string& directory = scratch();
    const uint8_t pick = size > 0 ? data[size - 1] : 0;
    // The last byte picks the file name and so the kind the command assumes: 0x47 is 71, and 71 %
    // 5 = 1 gives "test0690.22d".
    const std::string name = kNames[pick % std::size(kNames)];
    // Clears any files an earlier input left, for instance after an abort.
    clearFiles(directory);
    std::ofstream(directory + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    // The same bytes also go in as a gzipped file, so the decompressing path gets readable input,
    // not only raw bytes.
    const std::string packed = gzipped(data, size);
    std::ofstream(directory + "test0690.22d.gz", std::ios::binary)
        .write(packed.data(), std::streamsize(packed.size()));

    EditHeaderOptions options;
    options.siteLog = directory + "test00deu_20220301.log";
    if (pick & 0x08) options.station.antennaType = "LEIAR25.R4      LEIT";
    if (pick & 0x10) options.station.deltaHeight = 1.2345;
    if (pick & 0x20) options.name.country = "CHE";
    options.check = (pick & 0x40) != 0;
    // Checking and renaming never happen together. Bit 0x40 picks one or the other.
    options.rename = !options.check;
    options.keepOriginal = (pick & 0x80) != 0;
    const std::atomic<bool> interrupted{false};
    std::vector<EditHeaderOutcome> outcomes;
    // Each file the command lists is edited on its own. The returned texts are discarded: the
    // formatting and JSON calls only need to run.
    for (const std::string& path : editHeaderFiles({directory})) {
        // The site log sits in the same directory, so it is skipped here.
        if (path.ends_with(".log")) continue;
        outcomes.push_back(editHeaderOfFile(path, options, interrupted));
        (void)formatEditHeaderOutcome(outcomes.back());
    }
    (void)editHeaderOutcomesJson(outcomes);
    // Leaves only the site log for the next input.
    clearFiles(directory);
    return 0;
}

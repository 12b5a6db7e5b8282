/*
 * Builds the chain of compression stages for a file and derives the name under which that file is
 * stored.
 */
#include "rinex/output_sink.h"

#include "rinex/compact_rinex.h"
#include "rinex/gzip_sink.h"

namespace obsforge {

std::vector<std::unique_ptr<OutputSink>> makeSinkChain(const OutputCompression& compression) {
    std::vector<std::unique_ptr<OutputSink>> chain;
    // The order matters: gzip must come last so that it compresses the Compact RINEX text.
    if (compression.compactRinex) {
        chain.push_back(std::make_unique<CompactRinexEncoder>(compression.program,
                                                              crinexDateText(compression.runTime)));
    }
    if (compression.gzip) chain.push_back(std::make_unique<GzipSink>());
    return chain;
}

std::string compressedFileName(std::string_view plainName, const OutputCompression& compression) {
    std::string name(plainName);
    if (compression.compactRinex) {
        // For example, "x.rnx" becomes "x.crx", and "x.21O" becomes "x.21D".
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".rnx") == 0) {
            name.replace(name.size() - 3, 3, "crx");
        } else if (!name.empty() && (name.back() == 'O' || name.back() == 'o')) {
            name.back() = name.back() == 'O' ? 'D' : 'd';
        }
    }
    // Applied after the Compact RINEX rename, so "x.rnx" with both forms becomes "x.crx.gz".
    if (compression.gzip) name += ".gz";
    return name;
}

}  // namespace obsforge

/*
 * Opens a source from its text. parseSourceText checks the text and yields a SourceAddress, make
 * hands that to the factory for its kind, and openSource returns the source, or null with the
 * reason in `error`.
 */
#include <optional>

#include "stream/byte_source.h"
#include "stream/source_text.h"
#include "stream/sources.h"

namespace obsforge::stream {
namespace {

std::unique_ptr<ByteSource> make(const SourceAddress& address, SourceOptions options) {
    switch (address.kind) {
        case SourceAddress::Kind::StandardInput:
            return makeStandardInputSource(std::move(options));
        case SourceAddress::Kind::File:
            return makeFileSource(address, std::move(options));
        case SourceAddress::Kind::TcpConnect:
            return makeTcpClientSource(address, std::move(options));
        case SourceAddress::Kind::TcpListen:
            return makeTcpListenSource(address, std::move(options));
        case SourceAddress::Kind::Serial:
            return makeSerialSource(address, std::move(options));
    }
    // Reached only for a kind value outside the listed enumerators.
    return nullptr;
}

}  // namespace

std::unique_ptr<ByteSource> openSource(std::string_view text, SourceOptions options,
                                       std::string& error) {
    const std::optional<SourceAddress> address = parseSourceText(text, error);
    if (!address) return nullptr;
    std::unique_ptr<ByteSource> source = make(*address, std::move(options));
    // Parse failures have already set `error`; this covers a factory that returned null.
    if (!source) error = "source '" + std::string(text) + "': this kind of source is not available";
    return source;
}

}  // namespace obsforge::stream

/*
 * Each maker builds a ByteSource for one kind of source from the parsed SourceAddress and the
 * caller's SourceOptions. Standard input takes no address because there is nothing for it to open.
 */
#pragma once

// The kinds of source behind openSource, one maker each.

#include <memory>

#include "stream/byte_source.h"
#include "stream/source_text.h"

namespace obsforge::stream {

std::unique_ptr<ByteSource> makeStandardInputSource(SourceOptions options);
std::unique_ptr<ByteSource> makeFileSource(const SourceAddress& address, SourceOptions options);
std::unique_ptr<ByteSource> makeTcpClientSource(const SourceAddress& address,
                                                SourceOptions options);
std::unique_ptr<ByteSource> makeTcpListenSource(const SourceAddress& address,
                                                SourceOptions options);
std::unique_ptr<ByteSource> makeSerialSource(const SourceAddress& address, SourceOptions options);

}  // namespace obsforge::stream

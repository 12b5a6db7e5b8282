#include "stream/sources.h"

namespace obsforge::stream {

std::unique_ptr<ByteSource> makeTcpClientSource(const SourceAddress&, SourceOptions) {
    return nullptr;
}
std::unique_ptr<ByteSource> makeTcpListenSource(const SourceAddress&, SourceOptions) {
    return nullptr;
}

}  // namespace obsforge::stream

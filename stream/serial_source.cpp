#include "stream/sources.h"

namespace obsforge::stream {

std::unique_ptr<ByteSource> makeSerialSource(const SourceAddress&, SourceOptions) {
    return nullptr;
}

}  // namespace obsforge::stream

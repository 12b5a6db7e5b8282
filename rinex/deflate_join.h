#pragma once

#include <string>

namespace obsforge {

// Lets another raw deflate stream follow `stream`, a complete raw deflate stream:
// clears the final-block bit of its last block and ends it on a byte boundary with an
// empty stored block (the marker a sync flush writes). Independently compressed
// pieces joined this way inflate as one stream. Finding the last block's header takes
// one inflate pass over the piece (into `scratch`, reused between calls). False, with
// `stream` unchanged, when it is not exactly one whole raw deflate stream.
bool continueDeflateStream(std::string& stream, std::string& scratch);

}  // namespace obsforge

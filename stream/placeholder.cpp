// Filled in by the byte sources; kept so the library has a translation unit.
#include "stream/byte_source.h"

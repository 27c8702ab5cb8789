// Pieces of the decoder that its own files share; nothing outside the
// decoder includes this.
#pragma once

#include <cstddef>

#include "decoder/decoder.h"

namespace xavro {

// The search behind repair_line, for a single changed, lost or added
// character: `line` has `length` characters (69, 70 or 71, line feed
// included; any other length fails). On success `repaired` (room for 71)
// holds the 70-character line and its NUL; `line` is never changed. It takes
// the same line as trying every trial line in order would.
bool search_single_fault(const char* line, std::size_t length, repair_mode mode, char* repaired);

}  // namespace xavro

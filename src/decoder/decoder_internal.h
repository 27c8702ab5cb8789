// Pieces of the decoder that its own files share; nothing outside the
// decoder includes this.
#pragma once

#include <cstddef>

#include "decoder/decoder.h"

namespace xavro {

// The one search for a single changed, lost or added character. `line` has
// `length` characters (69, 70 or 71, line feed included). On success
// `repaired` (room for 71) holds the 70-character line and its NUL. Kept
// apart from repair_line so that a faster search with the same order of
// trials can take its place.
bool search_single_fault(const char* line, std::size_t length, repair_mode mode, char* repaired);

}  // namespace xavro

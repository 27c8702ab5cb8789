// The decoder: reading parts, repairing damaged lines, finishing into the
// transferred file or into metafile and error report; the automagic job.
#pragma once

#include <string>

#include "correction/correction.h"

namespace xavro {

enum class repair_mode { data, header };

// Tries every single-character change, loss or addition that fits the line's
// length (69, 70 or 71 characters, line feed included). Returns true with the
// repaired line (70 characters, line feed included) in `line`, which must
// have room for 72; false leaves it unchanged.
bool repair_line(char* line, repair_mode mode);

// Decodes the encoded files named by `input_name`; `correction_follows` only
// silences the closing messages of an incomplete decoding. Returns 0, 1, 2,
// 3, 4, 5, 8, 9, 10, 11 or 19 (a metafile exists: nothing touched).
int decode_parts(const std::string& input_name, bool correction_follows, index_info& info);

// What a receiver runs: decode, re-read parts for an existing metafile, then
// apply a correction file of the same name.
int run_automagic(const std::string& input_name, index_info& info);

// One status row of the decoder's table (left out when the console is
// redirected).
void show_status_row(const std::string& display_name, int part, int parts, long corrupted,
                     long rebuilt, const char* status);

}  // namespace xavro

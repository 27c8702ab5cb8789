// Rebuilding lines a correction file lost on the way from the recovery rows
// it carries behind its CRC line (correction_format.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "erasure/erasure_code.h"
#include "report/correction_format.h"
#include "report/report.h"

namespace xavro {

// The recovery rows that came with the files of one correction, under the
// layout the first of them gave.
struct correction_rows {
    bool have_layout = false;
    correction_recovery_layout layout;
    std::vector<std::uint32_t> numbers;
    std::vector<std::uint8_t> bytes;  // recovery_row_bytes for each number
};

// What one file of the correction brought: its rows join the correction's
// unless its layout line gives another layout than the files before it.
void take_file_rows(correction_rows& taken, const correction_rows& file);

// Plans, solves and checks the rebuild of the lines `info` marks missing.
// Present lines of a group whose spare row disagrees are marked missing.
// The rebuilt lines left in `plan.rebuilt` are the ones to write: all of
// them when they complete a file that then matches the correction's check
// of the whole file, else only those of groups a spare checked. False when
// the rows cannot be used at all: no layout, or one that does not fit the
// file (nothing is said then), or one whose check of the whole file is not
// the parts' (said).
bool rebuild_from_correction_rows(std::FILE* metafile, index_info& info, const correction_rows& rows,
                                  rebuild_plan& plan);

}  // namespace xavro

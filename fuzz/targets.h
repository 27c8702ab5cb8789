// The entry functions of the fuzz targets. Each fuzzer binary calls one of
// them; the regression replay in the test suite calls them all with every
// committed corpus and regression input, so both run the same code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "targets_mime.h"

namespace xavro::fuzz {

using target_function = int (*)(const std::uint8_t* data, std::size_t size);

struct target_entry {
    const char* name;  // also the folder name under fuzz/corpus and fuzz/regressions
    target_function run;
};

// The input as a protected text file: verified with every reader's
// prefixes, protected on a copy.
int run_text_crc(const std::uint8_t* data, std::size_t size);
// Arguments separated by NUL bytes.
int run_options(const std::uint8_t* data, std::size_t size);
// The input as a format file; its texts written for two header names.
int run_format(const std::uint8_t* data, std::size_t size);
// The input as a metafile: its index info read, stored again, and a report
// recreated from it.
int run_index_info(const std::uint8_t* data, std::size_t size);
// The input as the second report of a join with a fixed first report.
int run_join(const std::uint8_t* data, std::size_t size);
// The input as an error report given to the encoder, beside its source file.
int run_encoder_report(const std::uint8_t* data, std::size_t size);
// The input as name.cor for a fixed metafile.
int run_correction(const std::uint8_t* data, std::size_t size);
// The input as name.p01 read into a fixed metafile (option -c).
int run_correction_parts(const std::uint8_t* data, std::size_t size);
// The input cut to a line of at most 71 bytes and a line feed, repaired in
// data and in header mode.
int run_repair(const std::uint8_t* data, std::size_t size);
// A sound data or header-type line built from the input, then damaged as the
// input says: single faults must be repaired.
int run_repair_packed(const std::uint8_t* data, std::size_t size);
// The input as name.xav through the decoder.
int run_decode(const std::uint8_t* data, std::size_t size);
// Sound parts built from the input, then damaged as the input says, through
// the decoder; single faults must decode to the original bytes.
int run_decode_packed(const std::uint8_t* data, std::size_t size);
// The input as a captured log given to the extractor.
int run_extract(const std::uint8_t* data, std::size_t size);

// Every target, in a fixed order.
const target_entry* all_targets(std::size_t& count);

}  // namespace xavro::fuzz

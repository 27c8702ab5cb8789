// The result of every job, which the program returns as its exit status.
#pragma once

namespace xavro {

// 17 and 19 pass between jobs and never reach the exit status.
enum class result_code : int {
    ok = 0,
    write_failed = 1,  // a write failed, or a request cannot be met
    cannot_open = 2,   // a file cannot be opened or is not found
    no_header = 3,     // an encoded file has no header line
    wrong_part = 4,    // a part file holds another part
    header_corrupted = 5,
    invalid = 7,  // invalid report, index info or correction file
    too_many_parts = 8,
    bit8_stripped = 9,
    declined = 10,  // the user declined to overwrite a file
    decoding_incomplete = 11,
    no_report_named = 12,
    reports_differ = 13,
    file_list_failed = 14,
    size_differs = 15,
    correction_incomplete = 16,
    no_crc_line = 17,
    timestamps_differ = 18,
    metafile_exists = 19,
    zero_length = 20,
    out_of_memory = 21,
};

// A write that failed deep inside a job, where no result can be passed up:
// raised once its message is out, and caught only by cli/, which ends the
// run with result write_failed. Every owner of a lock or a temporary file
// on the way out removes it as the failure passes.
struct write_failure {};

// The exit status the result becomes.
constexpr int exit_status(result_code code) { return static_cast<int>(code); }

}  // namespace xavro

// The result of every job, which the program returns as its exit status.
#pragma once

namespace xavro {

// 17 and 19 pass between jobs and never reach the exit status.
enum result_code : int {
    result_ok = 0,
    result_write_failed = 1,        // a write failed, or a request cannot be met
    result_cannot_open = 2,         // a file cannot be opened or is not found
    result_no_header = 3,           // an encoded file has no header line
    result_wrong_part = 4,          // a part file holds another part
    result_header_corrupted = 5,
    result_invalid = 7,             // invalid report, index info or correction file
    result_too_many_parts = 8,
    result_bit8_stripped = 9,
    result_declined = 10,           // the user declined to overwrite a file
    result_decoding_incomplete = 11,
    result_no_report_named = 12,
    result_reports_differ = 13,
    result_file_list_failed = 14,
    result_size_differs = 15,
    result_correction_incomplete = 16,
    result_no_crc_line = 17,
    result_timestamps_differ = 18,
    result_metafile_exists = 19,
    result_zero_length = 20,
    result_out_of_memory = 21,
};

}  // namespace xavro

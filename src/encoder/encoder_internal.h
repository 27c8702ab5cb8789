// What plain encoding and correction-file creation share, and the pieces of
// each that are worth testing on their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/settings.h"
#include "base/console.h"
#include "base/paths.h"
#include "base/text_io.h"
#include "platform/platform.h"
#include "erasure/erasure_code.h"
#include "files/files.h"

namespace xavro {

// The messages both jobs end with: a file that could not be written to the
// end, a source file that cannot be read, and a source with nothing in it.
// Each returns its result.
[[nodiscard]] inline result_code write_failed() {
    say("\n\aWrite error. Break.\n");
    return result_code::write_failed;
}
// A source that cannot be read is said once, for what it is: a
// directory or a pipe at the name is there, not "not found".
[[nodiscard]] result_code source_not_found(const std::string& path);
[[nodiscard]] inline result_code source_is_empty() {
    say("\nSorry. Can't encode files with zero filelength!\n");
    return result_code::zero_length;
}

// Opens a source file for reading, with a stream buffer or (for reading in
// large blocks) without; false (nothing open, nothing said) for a file that
// cannot be read or is a directory.
bool open_source(buffered_file& source, const std::string& path, stream_buffering buffering = {});

// A part or recovery file being written: a new file, or one of the user's
// own written again in place, whose old bytes past the new end go when it
// is closed.
struct output_file {
    created_file file;
    std::uint64_t earlier_size = 0;  // of a file written again in place

    std::FILE* get() const { return file.get(); }
};

// Opens a part or recovery file for writing, only when the user agrees to
// write over a file already there and it is no file this run reads
// (`source`, taken with identity_of_open_file): a free name is created; a file of the
// user's own with that one name is written again in place (an encoding
// over its own parts of a moment ago moves no name and frees no space); a
// link, a file with another name or another user's file at the name is
// replaced by a new file, and what it led to or also named keeps its bytes.
// A part cut short while it is written again keeps the footer of its
// earlier version behind the new lines, whose check of the whole file
// tells the decoder that it is no part of this set. ok, declined, or
// cannot_open with its message.
[[nodiscard]] result_code open_output_file(output_file& output, std::string& path, const file_identity& source,
                                           overwrite_queries& queries, stream_buffering buffering = {});
// An encoded file written whole keeps the name it was created under; false
// when what was written did not all reach it (or its name holds another
// file now): the owner then removes it.
[[nodiscard]] bool finish_output_file(created_file& output);
// The same for a part or recovery file, cut first to what this run wrote
// where it was written again in place.
[[nodiscard]] bool finish_output_file(output_file& output);

// The source's length in bytes, the stream left at its start; -1 when the
// stream cannot be positioned.
long source_length(std::FILE* source);

// The next 62 bytes of the source, zero-filled past its end; returns how many
// came from the file (0: the source was already at its end).
int take_line_bytes(std::FILE* source, std::uint8_t* bytes);

// A negative request (for instance -sb below 142) is refused here with its
// message (true); 0 means one part.
bool refuse_block_size(std::int32_t block_size);

// The range option names a part beyond those there are: message, true.
bool refuse_range(long range_first, long parts);

// How a source of `length` bytes is cut into parts for a size request.
struct part_plan {
    long block = 0;               // source bytes per part
    unsigned lines_per_part = 0;  // (block + 61) / 62
    long parts = 0;
    bool limited = false;  // the request was cut to 512 lines per part
};
inline constexpr long max_block = 31744;  // 512 lines of 62 bytes
part_plan plan_parts(long length, std::int32_t block_size);

// ---- recovery files ------------------------------------------------------------

// What the recovery files of a source share with its parts.
struct recovery_target {
    std::string out_dir;
    std::string short_name;   // lower case, names the files
    std::string header_name;  // upper case 8.3
    std::string long_name;    // as part 1's extended-name line carries it
    std::string head, foot;   // format-file text, as for the parts
    long length = 0;
    std::uint32_t timestamp = 0;
    unsigned lines_per_part = 0;
    int percent = 0;
    bool alone = false;                    // -fo: written without the parts
    overwrite_queries* queries = nullptr;  // the run's, for a file at a recovery file's name
};

// A percentage outside 1 … 100 is refused here with its message (true).
bool refuse_recovery_percent(int percent);

// The source's rows folded into its recovery rows while the parts are
// written, and the check of the whole file taken on the way, so that the
// source need not be read again for its recovery files.
struct recovery_fold {
    recovery_encoder encoder;
    std::uint32_t crc_register = 0;
    std::uint32_t rows = 0;  // folded so far, from the source's start
    long bytes = 0;
};

// False (nothing to fold) when the target's length has no layout.
bool start_recovery_fold(recovery_fold& fold, const recovery_target& target);
// The next `got` bytes of the source, zero-padded to whole rows in `bytes`.
void fold_source_bytes(recovery_fold& fold, const std::uint8_t* bytes, std::size_t got);

// Writes the recovery files of the whole source, as files name.f01 … or,
// with `joined` open, into it after the parts. Their rows come from `fold`
// when it holds the whole source, else from reading the source again from
// its start. Returns ok, declined, cannot_open or write_failed (with messages).
[[nodiscard]] result_code write_recovery_files(std::FILE* source, const recovery_target& target, std::FILE* joined,
                                               recovery_fold* fold = nullptr);

// ---- correction files -----------------------------------------------------------

// Writes the correction file(s) that the error report `job.input_name` asks for.
[[nodiscard]] result_code create_correction_files(const job_parameters& job);

// A name that may be joined to a directory without leaving it: not empty,
// not "." or "..", no drive, no "/" or "\".
bool is_plain_file_name(const std::string& name);

}  // namespace xavro

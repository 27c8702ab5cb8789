// Using the recovery files that came with a transfer: rebuilding the lines
// a metafile still misses, and checking a finished file against them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "report/report.h"

namespace xavro {

// What the recovery files of one base name did for a metafile.
struct recovery_outcome {
    bool found = false;         // recovery files of the base name are present
    bool usable = false;        // and belong to this very transferred file
    std::uint32_t rebuilt = 0;  // lines rebuilt and written into the metafile
    // The rebuilt lines completed the file, and the whole of it was found
    // to match this check of the recovery files before they were written.
    bool completed_and_checked = false;
};

// Rebuilds what it can of the lines that `info` marks missing, from the
// recovery files dir + base + ".f01" … . `metafile` is open for reading and
// writing and holds the file's `length` bytes from its start (missing lines
// need not be zero bytes); rebuilt lines are written into their places,
// their bits cleared and `missing_count` lowered. When every missing line
// can be rebuilt, nothing is written unless the whole file then matches the
// recovery files' check; otherwise (or when it does not match) only the
// lines of groups that a spare recovery line checked are written. Present
// lines of a group that disagrees with its spare are marked missing, so
// that the report asks for them. Recovery files of another file or version, and
// damaged or disagreeing ones, are not used (each with a warning). A long
// name that `info` lacks is taken from the recovery files.
recovery_outcome rebuild_from_recovery_files(std::FILE* metafile, const std::string& dir, const std::string& base,
                                             index_info& info);

enum class recovery_check { no_recovery_files, matches, differs, lines_asked_again };

// A complete file (its `info.length` bytes at the start of `file`) against
// the check in the recovery files dir + base + ".f01" … that belong to it.
// When it differs, the groups whose recovery lines disagree with the file
// hold a line that is not what the sender sent: all their lines are marked
// missing in `info` (`lines_asked_again`, with its message), so that the
// report asks for them. Only when no such group is found, or every line of
// each came from the sender in this very run (`delivered`, one entry per
// line, nonzero: delivered), is the result `differs`, with its message.
// A file that `rebuilt` completed and checked is not read again, nor are the
// recovery files; the warnings of its rebuild are not repeated. A caller
// that took the file's check while writing it (`file_crc`, CRC-32C) spares
// the reading of it unless it differs.
recovery_check check_against_recovery_files(std::FILE* file, const std::string& dir, const std::string& base,
                                            index_info& info, const std::string& shown_name,
                                            const recovery_outcome& rebuilt = {},
                                            const std::vector<std::uint8_t>* delivered = nullptr,
                                            std::optional<std::uint32_t> file_crc = std::nullopt);

// True when recovery files of the base name are present (for -k).
bool recovery_files_present(const std::string& dir, const std::string& base);

// True when recovery files that belong to the file `info` describes (as far
// as it is known yet) are present and sound enough to be used; says nothing.
bool recovery_files_belong(const std::string& dir, const std::string& base, const index_info& info);

// "%u line(s) rebuilt from recovery lines." for the closing messages.
void say_rebuilt_from_recovery(std::uint32_t rebuilt);

}  // namespace xavro

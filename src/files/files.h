// File services: the CRC line of reports and correction files, the overwrite
// query and 8.3 short names, timestamps and moving files into place, removal
// of obsolete files, and the format file of head and foot lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/text_io.h"
#include "platform/platform.h"
#include "base/result.h"

namespace xavro {

// ---- text-file CRC protection ----------------------------------------------

enum class crc_use { protect, verify };

// Protect: writes "CRC %04X" over the placeholder line that follows the
// region from the first line beginning with `start_prefix` to the first line
// beginning with `end_prefix`. Verify: checks that line. Returns ok,
// write_failed (the CRC line could not be written), cannot_open, invalid
// (region incomplete, or wrong CRC when verifying) or no_crc_line.
[[nodiscard]] result_code text_file_crc(const std::string& path, const char* start_prefix, const char* end_prefix,
                                        crc_use use);
// Protect on a file this run has open for reading and writing, from its
// beginning, with text_file_crc's results and messages: the CRC line is
// written and flushed through the handle, which stays open.
[[nodiscard]] result_code protect_text_crc(std::FILE* file, const std::string& path, const char* start_prefix,
                                           const char* end_prefix);
// Verify on a file already open, from where it stands, with the same
// results and messages; the stream stays open, positioned wherever the
// check stopped.
[[nodiscard]] result_code verify_text_crc(std::FILE* file, const std::string& path, const char* start_prefix,
                                          const char* end_prefix);

// Where the part of a received line that belongs to a protected file's
// format begins: 0 for a line as written, further on for one that a mailbox
// glued something before (a pager's prompt), npos for a line that is no
// part of the format at all.
using format_part_finder = std::size_t (*)(std::string_view line);

// verify_text_crc for a file that may have crossed a mailbox that put lines
// of its own into it: the region is first checked with such lines left out
// and such beginnings cut off (`left_out` gets how many there were), and
// only when that fails as verify_text_crc checks it.
[[nodiscard]] result_code verify_text_crc(std::FILE* file, const std::string& path, const char* start_prefix,
                                          const char* end_prefix, format_part_finder finder, int& left_out);
// The same through a block reader, from where it stands: the reader is
// left wherever the check stopped, to be rewound (rewind_block_reading) for
// the file's lines, which a small file then gives without reading it again.
[[nodiscard]] result_code verify_text_crc(block_line_reader& lines, const std::string& path, const char* start_prefix,
                                          const char* end_prefix, format_part_finder finder, int& left_out);
// The same on a file named by `path`, as text_file_crc verifies it.
[[nodiscard]] result_code verify_text_file_crc(const std::string& path, const char* start_prefix,
                                               const char* end_prefix, format_part_finder finder, int& left_out);

// What one line of a protected region adds to its CRC, as the check reads it
// back: `text` is the line without its line end. A writer that feeds it every
// line of the region as it writes them has the value text_file_crc would
// find, without reading the file again.
std::uint16_t protected_line_crc(std::uint16_t reg, std::string_view text);

// ---- short names and the overwrite query -------------------------------------

// Lower case; unsafe characters and bytes outside 32..126 become "_".
void clean_name_part(std::string& text);

// Name and extension (with its dot, as split_path gives it) → at most 8 and 3
// safe lower-case characters; the extension loses its dot.
void reduce_short_name(std::string& name, std::string& ext);

enum class overwrite_answer {
    go_ahead,   // no such file, or every query counts as yes
    confirmed,  // the user said yes or always, or typed a new name that is free
    declined,   // `to_close`, if any, has been closed
    // The file exists and every query counts as yes, with the notice left to
    // the caller (overwrite_notice::when_replaced): it calls say_overwritten
    // once the file has really been replaced.
    assumed_yes,
};

// When "Existing '...' overwritten with new file." is said under -y: at
// the query, or by the caller once the file has been replaced (a job that
// stops before writing must not claim it).
enum class overwrite_notice { at_query, when_replaced };

// Whether a declining user may type another name instead.
enum class new_name { not_offered, offered };

// The overwrite queries of one run: the answer "always" goes for every
// later query of the run, and for no other run. The run's start makes one
// and hands it to its job.
struct overwrite_queries {
    bool always = false;  // the user answered "always"
};

// Asks before an existing file is overwritten; `path` then holds the name to
// use (the one the user typed, at most `max_length` characters). "always"
// is kept in `queries`.
[[nodiscard]] overwrite_answer ask_overwrite(overwrite_queries& queries, std::FILE* to_close, std::string& path,
                                             new_name offer, int max_length,
                                             overwrite_notice notice = overwrite_notice::at_query);

// The notice that an existing file has been written over.
void say_overwritten(const std::string& path);

// ---- timestamps, copying and renaming ------------------------------------------

// Packed DOS date (high half) and time (low half) of the open file; 0 with a
// message when it cannot be read.
std::uint32_t get_file_timestamp(std::FILE* stream);
// Sets the last-write time; 0 sets none.
void set_file_timestamp(std::FILE* stream, std::uint32_t timestamp);

// Copies source to destination, which it creates new (a name already
// taken fails as a write would), and sets the time. Returns 0, or 2 with its
// message when the source cannot be opened; ends the program with exit
// status 1 when the destination cannot be written.
[[nodiscard]] result_code copy_file(const std::string& destination, const std::string& source, std::uint32_t timestamp);

// Moves source to destination (replacing it), or copies and deletes when the
// rename fails, and gives it the timestamp. When neither works the program
// ends (exit status 1 or 2) and the source stays where it was.
void replace_file(const std::string& destination, const std::string& source, std::uint32_t timestamp);

// True when `path` names the file that `open_file` reads or writes (links
// included): a job must never write over what it is reading.
bool same_file(std::FILE* open_file, const std::string& path);

// ---- files of a shared directory -----------------------------------------------

// What creating a file does with a file or link that already has its name:
// the creation fails, or that file (never what a link leads to) goes first.
enum class name_in_use { fails, replaced };

// How putting a created file in place ended.
enum class placing {
    placed,
    write_failed,   // what was written did not all reach the file
    moved_away,     // its name holds another file now, or a link, or a second name leads to it
    rename_failed,  // the rename itself failed (another file system, say)
};

// One file this run creates, from its creation to its final name: created
// new (never through a link), then written, read back, cut, stamped and
// checked only through the handle it was created with, and put in place by
// one rename once the name it was created under is seen, just before,
// still to hold exactly this file. A file not placed goes when its owner
// goes, on every way out of the job (a failed write that ends the run
// included), but only while its name still holds it: what another user put
// there stays.
class created_file {
public:
    created_file() = default;
    created_file(const created_file&) = delete;
    created_file& operator=(const created_file&) = delete;
    // The file and the duty to remove it go to the new owner.
    created_file(created_file&& other) noexcept
        : file_(std::move(other.file_)),
          path_(std::exchange(other.path_, {})),
          identity_(other.identity_),
          placed_(std::exchange(other.placed_, false)) {}
    created_file& operator=(created_file&& other) noexcept {
        if (this != &other) {
            discard();
            file_ = std::move(other.file_);
            path_ = std::exchange(other.path_, {});
            identity_ = other.identity_;
            placed_ = std::exchange(other.placed_, false);
        }
        return *this;
    }
    ~created_file() { discard(); }

    // Creates `path` and opens it for `use`, buffered as `buffering` says;
    // any file this owner held before is discarded. False when the file
    // could not be created (or `name_in_use::fails` and the name is taken):
    // the owner then holds nothing.
    [[nodiscard]] bool create(const std::string& path, name_in_use existing, new_file_use use = new_file_use::write,
                              stream_buffering buffering = {});

    // Takes over `stream`, the file `path` names, which the run writes
    // again in place (reopen_own_file_in_place, which gives `identity`, the
    // stream's), as if this owner had created it: until it is placed it goes
    // on every way out, since what it holds then mixes the earlier file and
    // the new one.
    void adopt_in_place(std::FILE* stream, const std::string& path, const file_identity& identity,
                        stream_buffering buffering = {});

    std::FILE* get() const { return file_.get(); }
    // Where the file is: the name it was created under, and once placed
    // the name it took.
    const std::string& path() const { return path_; }
    // A file is held that is not placed yet: the owner removes it.
    bool held() const { return !path_.empty() && !placed_; }

    // Puts the file in place as `destination`: what was written is flushed
    // to it and its time set through the handle (0: none), then it is
    // renamed, replacing a file or link of that name in one step. The
    // destination is `path()` itself for a file created under its final
    // name. Anything but `placed` leaves the file open, held and where it was.
    [[nodiscard]] placing place(const std::string& destination, std::uint32_t timestamp);

    // Closes the stream; true when everything written reached the file. A
    // file not placed is still held, and removed when its owner goes.
    [[nodiscard]] bool close();

    // Closes the stream and removes a file not placed (only while its name
    // holds it); nothing is held afterwards.
    void discard();

private:
    buffered_file file_;
    std::string path_;
    file_identity identity_;
    bool placed_ = false;
};

// The one checked rename: `from`, which `file` has open, gets what was
// written flushed to it and its time set through the handle (0: none), and
// is renamed to `to` in one step only when `from` is seen, just before, to
// hold just that file. created_file::place does this for a file the run
// created; a correction does it for the metafile it opened. Anything but
// `placed` leaves the file where it was.
[[nodiscard]] placing place_open_file(std::FILE* file, const std::string& from, const std::string& to,
                                      std::uint32_t timestamp);

// place() with the message the user gets when it fails: that the name no
// longer holds the file this run wrote, or that `destination` cannot be
// created. False then, the file held as place() leaves it.
[[nodiscard]] bool place_or_say(created_file& file, const std::string& destination, std::uint32_t timestamp);

// Opens an existing regular file to read; nullptr when there is none. A
// named pipe, device or directory at the name gets the message "'name' is
// not a regular file. Break." and is never waited on.
std::FILE* open_for_reading(const std::string& path);
void say_not_regular(const std::string& path);

// True (with say_not_regular's message) when something that is neither a
// regular file nor a link holds `path`, so that no file can be put there.
bool in_the_way(const std::string& path);

// A name that came with received files, with every control character made
// "_": such characters never reach a file name.
std::string safe_received_name(const std::string& name);

// True when a received name must not be used for a file it names: it begins
// with "." or names one of the program's own kinds (.xav, .pNN, .upl, .xmf,
// .err, .eNN, .cor, .cNN, format.def, xavro.*).
bool names_own_file(const std::string& name);

// The extension of the file that runs on one transfer lock.
inline constexpr char transfer_lock_ext[] = ".lk$";
// How long a run waits for another run on the same transfer to finish.
inline constexpr int transfer_lock_wait_ms = 5000;

// ---- obsolete files ----------------------------------------------------------------

// The empty lines around the deletions, so that two calls in a row read as
// one block.
enum class obsolete_layout { blank_lines_around, blank_line_before, blank_line_after };

// The files a job may remove once it is done (-k), each as the run found
// it: the files it read, recorded as it opened them, and the transfer's
// other files, recorded as the run began. A file put at one of these names
// since (a new version's part that an extraction placed while the run
// worked) is another file: it stays.
struct removable_files {
    struct entry {
        std::string path;
        file_identity identity;
    };
    std::vector<entry> entries;

    // Records each regular file of `dir` that removed_as_obsolete counts as
    // one of `base`'s.
    void note_present(const std::string& dir, const std::string& base);
    // Records the file the run opened as `path`, in place of anything
    // recorded under that name before.
    void note_read(const std::string& path, std::FILE* file);
    // What was recorded under `path` (or, when nothing was, under the same
    // name in another case); unknown when nothing was.
    file_identity recorded(const std::string& path) const;
};

// Deletes dir + base + "." + group for three-letter groups and the numbered
// series (numbered_name) for one-letter ones; `count` limits the first
// group's series. The `found` paths (files of the job that were found under
// another spelling of their names) go first. Each file deleted is named.
// Only a name that still holds the file `removable` recorded for it is
// removed; any other file there is named as kept.
void delete_obsolete(const std::string& base, const std::string& dir, const removable_files& removable,
                     const std::vector<std::string>& groups, int count, obsolete_layout layout,
                     const std::vector<std::string>& found = {});

// True when `file_name` is one of the files of `base` that a finished job
// removes with -k: base.xav, base.cor, base.err, base.pNN, base.cNN, base.eNN,
// and the recovery files base.fNN, which go whenever any are there
// (compared without regard to case).
bool removed_as_obsolete(const std::string& file_name, const std::string& base);

// ---- finding the files a job reads ----------------------------------------------

// `path` when that file exists; else the one entry of its directory whose
// name differs from it only in case. With two or more such entries (and no
// exact one) the user is told and `path` is returned: it stays missing.
std::string find_file_any_case(const std::string& path);

// The same search, telling also whether it found two or more entries that
// differ only in case (and no exact one): the user has been told then, and
// a job that would otherwise create the file must not do so either.
struct file_lookup {
    std::string path;
    bool ambiguous = false;
    bool found = false;  // `path` is a file that can be read: no second probe needed
};
file_lookup look_up_file(const std::string& path);

// Opens for reading the file find_file_any_case finds, and sets `found` to
// its path; nullptr (with open_for_reading's message) as open_for_reading
// gives it. A file under the exact name is opened in one go: no probe
// before the open, no listing of the directory.
std::FILE* open_any_case_for_reading(const std::string& path, std::string& found);

// True when another entry of path's directory (of any kind) has its name in
// another case: a file written under that name would hide the user's one
// from every later lookup, since the exact name wins.
bool case_variant_exists(const std::string& path);

// True, with the message "'path' is a directory. Break.", when `path` names
// a directory: a report, correction file, log or format file is never read
// from one.
[[nodiscard]] bool refuse_directory(const std::string& path);

// ---- format file -----------------------------------------------------------------

// Reads the "@@TOP" and "@@BOTTOM" sections; 0, or 2 (with its message)
// when the file cannot be opened.
[[nodiscard]] result_code read_format_file(const std::string& path, std::string& head, std::string& foot);

// Writes a head or foot text with its %-codes expanded for this part.
int write_format_text(std::FILE* stream, const std::string& text, const std::string& header_name, int part, int parts);

}  // namespace xavro

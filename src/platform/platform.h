// What the program needs of the operating system beyond standard C: the
// terminal, one key without echo, DOS file times, file sizes, creating,
// comparing, renaming and removing files, and positioned reads and writes.
// This header is the whole contract: posix/ and windows/ sources carry it
// out, one set per build (src/platform/*_posix.cpp or *_windows.cpp), and
// no other folder of src/ includes a system header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text_io.h"

namespace xavro {

// The system the program was built for, as the banner names it.
#if defined(_WIN32)
inline constexpr const char system_name[] = "Windows";
#else
inline constexpr const char system_name[] = "Linux";
#endif

// True when the stream is a character device (a terminal).
bool is_terminal(std::FILE* stream);

// True when the console speaks UTF-8 (the banner then uses Unicode box
// characters instead of code-page-437 bytes).
bool terminal_is_utf8();

// Milliseconds from some fixed moment, never going back (setting the clock
// does not move it): for spacing out progress rows.
std::uint64_t monotonic_milliseconds();

// Reads one key from standard input without echo; EOF when input is closed.
int read_key_no_echo();

// Drops whatever input is pending on standard input (type-ahead).
void discard_pending_input();

// One line typed on standard input, without its line end, as UTF-8: a
// Windows console's characters are taken in its code page and converted.
// False when the input ended before anything was typed.
bool read_typed_line(std::string& line);

// A UTF-8 text as the console shows it: for a Windows console of another
// code page converted to it (characters it lacks become '?'); elsewhere,
// for a console stream that is a file or pipe, and for bytes that are no
// UTF-8 (the banner's code-page-437 box), unchanged.
std::string console_text(const std::string& utf8);

// The rows of the terminal standard output goes to; 0 when it is none or
// its size is unknown.
int terminal_rows();

// The open file's last-write time as DOS date and time in local time.
// Returns 0, or -1 (outputs unchanged) when it cannot be read or lies
// outside 1980..2107.
int get_dos_file_time(std::FILE* file, std::uint16_t* date, std::uint16_t* time);

// Sets only the open file's last-write time; 0 on success, -1 on failure.
int set_dos_file_time(std::FILE* file, std::uint16_t date, std::uint16_t time);

// True when `path` cannot be opened for reading as a file (a directory
// counts as missing).
bool file_missing(const std::string& path);

// Cuts the open file to `size` bytes or extends it with zero bytes.
int set_file_size(std::FILE* file, std::uint64_t size);

// ---- names and arguments ----------------------------------------------------
// The program holds every file name as UTF-8 bytes on every system, so that a
// file gives the same parts, short name and long name wherever it is sent
// from. On POSIX systems a name is the bytes the system gives; on Windows it
// is converted at each call, and a name that is not UTF-8 (sent in a code
// page by an older sender) is read in the ANSI code page, as it always was.

// The arguments the program was started with, its own name first, as UTF-8:
// on Windows taken from the system's wide command line, since `argv` holds
// them in the ANSI code page, which loses every character it lacks.
std::vector<std::string> program_arguments(int argc, const char* const* argv);

// Opens `path` as std::fopen does with `mode`. Every file opened by name goes
// through here or the calls below, never through std::fopen itself, which
// takes ANSI names on Windows.
std::FILE* open_path(const std::string& path, const char* mode);
inline file_handle open_file(const std::string& path, const char* mode) { return file_handle(open_path(path, mode)); }

// ---- console streams -------------------------------------------------------

// Puts standard input and output in binary mode, where the system knows a
// text mode, so that console output and files written through stdout hold
// the same bytes on every system; on a console that is not UTF-8 asks for
// code page 437 (given back when the program ends). Called once at start.
void prepare_console();

// ---- files: creation, identity, names -----------------------------------------

// What a file the run creates is opened for: writing only ("wb"), or
// reading it back as well ("w+b"), so that the run never opens it again.
enum class new_file_use { write, update };

// Creates `path` for writing ("wb") only when nothing of that name exists
// yet (a link of that name counts as existing and is not followed); null
// otherwise.
std::FILE* open_new_file(const std::string& path, new_file_use use = new_file_use::write);

// True when `path` itself (not a link there) names the regular file that
// `file` has open, and no other name does: the one check before a file the
// run created is renamed into place, so that nothing another user put at
// its name, or linked to it, is moved or kept.
bool names_only_this_file(std::FILE* file, const std::string& path);

// Which file an open stream has, kept under every name the file takes:
// device and inode on POSIX systems, volume serial number and file index on
// Windows. `known` is false when the system could not tell.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool known = false;
};
file_identity identity_of_open_file(std::FILE* file);
// The identity of the regular file `path` itself names (a link there is not
// followed); unknown for anything else.
file_identity identity_of_name(const std::string& path);

// True when `path` itself (a link there is not followed) names the regular
// file of that identity: the check before a name is removed, so that only
// the file a run recorded goes, never one put at the name since.
bool name_holds_file(const std::string& path, const file_identity& identity);

// names_only_this_file for the file of that identity, taken from its handle
// when the run created or opened it: `path` itself names that regular file
// and the file has no other name, told by one look at the name, which sees
// the file's count of names as the handle would.
bool name_holds_only_file(const std::string& path, const file_identity& identity);

// True when `path` names the file of that identity, links followed: what
// is_same_file tells for the stream the identity was taken from, at the
// cost of one look at the name, for holding many names against one file.
bool names_file(const std::string& path, const file_identity& identity);

// True when `path` names the file that `open_file` reads or writes (links
// followed), or both paths name one file.
bool is_same_file(std::FILE* open_file, const std::string& path);
bool is_same_file(const std::string& a, const std::string& b);

// True when anything (file, directory, device) has the name `path`.
bool path_exists(const std::string& path);

// True when the open stream is a directory.
bool is_directory(std::FILE* file);

// True when `name` (one file name, no directory) may not be created as a
// file of its own on this system beyond the rules every system shares: on
// Windows the device names (CON, NUL, COM1 ... also with an extension) and
// names with ":" (alternate data streams) or a trailing dot or blank.
bool is_reserved_file_name(const std::string& name);

// Removes the file `path`; a directory of that name stays. 0 or -1.
int remove_file(const std::string& path);

// Renames `from` to `to`, replacing a file `to` in one step. 0 or -1 (for
// instance across file systems or drives: the caller then copies). On POSIX
// systems also -1 when `from` is a link, a file with another name, or was
// swapped for one as it moved: what took `to` then goes again.
int rename_file(const std::string& from, const std::string& to);

// ---- sizes and positioned access ------------------------------------------------

// The size of the open file after flushing the stream; -1 on failure.
std::int64_t open_file_size(std::FILE* file);

// Cuts the file `path` to `size` bytes or extends it with zero bytes.
int set_path_size(const std::string& path, std::uint64_t size);

// Reads up to `count` bytes at `offset` of the open file, past the
// stream's buffer; the bytes read (0 at the end) or -1. Writes `count`
// bytes at `offset`, also on a stream opened for appending; 0 or -1. The
// stream must be flushed before, and is positioned with fseek before it is
// used again.
std::int64_t read_at(std::FILE* file, std::uint64_t offset, void* bytes, std::size_t count);
int write_at(std::FILE* file, std::uint64_t offset, const void* bytes, std::size_t count);

// True when the open stream may be read as well as written.
bool is_readable(std::FILE* file);

// ---- replacing a file the user agreed to overwrite -----------------------------

// Removes the file or link that `path` names (never what a link points to)
// and creates a new, empty file of that name as open_new_file does: only if
// no other file took the name in between, and never through a link. The old
// file's data is freed instead of being cut away in place, so the file
// system has no reason to write the new data out at close, as ext4 does for
// a file cut to nothing and written again. A file the user may not write, a
// directory or any other special file stays as it is. Returns the new file
// open for writing ("wb"), or nullptr when the name holds one of those or
// either step fails.
std::FILE* replace_with_new_file(const std::string& path, new_file_use use = new_file_use::write);

// Opens the file `path` to be written again from its start, in place,
// where that cannot reach anything but the one file: a regular file of the
// user running the program, with no other name (one link), the name itself
// no link (never followed). Nothing is cut: `size` gets the file's size and
// `identity` who it is, so that the caller can keep a file it reads and cut
// the old bytes past its new end. nullptr, with nothing changed, for a name
// that holds anything else; such a name is replaced by a new file
// (replace_with_new_file). Windows, which names no owner here, always says
// nullptr.
std::FILE* reopen_own_file_in_place(const std::string& path, std::uint64_t& size, file_identity& identity);

// ---- directories: names found whatever their case -------------------------

// The names of the entries of directory `dir` ("" for the current one), "."
// and ".." left out, in no particular order; false (and no names) when the
// directory cannot be read.
bool list_directory(const std::string& dir, std::vector<std::string>& names);

// True when `path` names a directory (a link to one included).
bool is_directory(const std::string& path);
// ---- safe files in shared directories -----------------------------------------
// Received files are written by strangers, and a directory may be shared with
// other users and other runs: a name the program writes may carry a link or a
// named pipe that somebody else put there. Files are therefore created new
// (never through a link), existing ones reopened without following a link,
// and nothing that is not a regular file is ever opened to read or write.

// What a name stands for, the name itself looked at (a link is not followed).
enum class path_kind { missing, regular, directory, link, other };
path_kind probe_path(const std::string& path);

// The same, following a link to what it names (a dangling link is missing).
path_kind probe_target(const std::string& path);

// What opening an existing file gave.
enum class open_status { opened, missing, not_regular, failed };

// Opens an existing regular file (a link to one is followed) for reading,
// without ever waiting on a named pipe or a device. nullptr with `status`
// telling why when it is not one.
std::FILE* open_regular_for_reading(const std::string& path, open_status* status = nullptr);

// Reopens an existing regular file to change it ("r+b", or "ab" to append):
// a link at the name is refused, never followed, and so is a file with
// another name (a hard link) when it is opened to change it.
std::FILE* reopen_regular_no_follow(const std::string& path, const char* mode, open_status* status = nullptr);

// The longest path the system takes whole, as path_length counts it: the
// bytes of the name on POSIX systems, its wide characters on Windows.
std::size_t longest_path();
std::size_t path_length(const std::string& path);

// An advisory lock on a file that other runs open under the same name: held
// by the open file, so a run that is killed can never leave it behind. The
// lock file is created when missing and removed by the run that last holds it,
// at the latest when its owner goes, on every way out of the run.
struct file_lock;
void release_file_lock(file_lock& lock);
struct file_lock {
    int handle = -1;
    std::string path;
    long foreign_owner = -1;  // with lock_status::foreign: the user the name belongs to

    file_lock() = default;
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;
    ~file_lock() { release_file_lock(*this); }
};
enum class lock_status { taken, busy, failed, foreign };

// Takes the lock at `path`, waiting at most `wait_ms` milliseconds for another
// run to give it up (0: no waiting). Only a regular file of the user running
// the program is ever waited on: anything of another user's at the name
// (file, link, directory, pipe) is `foreign`, with its owner, at once, and
// anything else that is not a regular file fails at once. (Windows knows no
// owner here: there the first case fails like the second.)
lock_status take_file_lock(file_lock& lock, const std::string& path, int wait_ms);

// Gives the lock up (the lock file goes first, while it is still held).
// NOLINTNEXTLINE(readability-redundant-declaration): the contract; the one above serves the destructor
void release_file_lock(file_lock& lock);

}  // namespace xavro

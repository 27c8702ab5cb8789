// Helpers shared by unit and end-to-end tests: scratch directories and
// whole-file reads and writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace xavro::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Changes the working directory for the object's lifetime.
class working_dir {
public:
    explicit working_dir(const std::string& path);
    ~working_dir();

private:
    std::string previous_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // sorted names

// A temporary file holding `bytes`, positioned at its start; the caller
// closes it.
std::FILE* stream_of(const std::string& bytes);

// An empty stream for reading and writing on a file of its own, removed
// when the stream is closed (std::tmpfile, but safe for runs in parallel).
std::FILE* temporary_stream();

// A stream whose bytes stay in memory (a temporary file where the C
// library has no memory streams); text() is what was written so far.
class memory_stream {
public:
    memory_stream();
    ~memory_stream();
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;

    std::FILE* get() const { return stream_; }
    std::string text();

private:
    std::FILE* stream_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
};

// A path as the program prints it: the Windows build writes "\" for every
// "/" of a path it was given or made.
inline std::string as_printed(std::string path) {
#if defined(_WIN32)
    for (char& c : path)
        if (c == '/') c = '\\';
#endif
    return path;
}

// Deterministic pseudo-random bytes.
std::string random_bytes(std::size_t count, std::uint32_t seed);

// The coded copy an error report carries behind its check line: its text
// from its own line through "00", with line feeds, 62 bytes to a coded line
// numbered from 0, each ended by `line_end`.
std::string report_coded_copy(const std::string& text, const std::string& line_end = "\r\n");

// A report's text as written (CR LF line ends) with the coded copy put in
// before its end line, as the program's writer puts it.
std::string with_coded_copy(const std::string& report);

// The time of local wall-clock fields (daylight saving time as the zone has it).
std::time_t local_time(int year, int month, int day, int hour, int minute, int second);

// Sets a file's modification time from local wall-clock fields.
void set_local_mtime(const std::string& path, int year, int month, int day, int hour, int minute, int second);

// A Unix symbolic link at `path` to `target` (a name in the same directory);
// false where none can be made (on Windows, where a Windows program under
// Wine would see such a link as the file it leads to).
bool plant_unix_link(const std::string& target, const std::string& path);

}  // namespace xavro::testing

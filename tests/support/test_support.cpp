/*
 * Gives tests their file system fixtures, stdio streams, fixed data and expected report text.
 * Objects that hold a resource undo it in their destructors: a directory tree is removed, the
 * former working directory restored, a stream closed. Where there are no memory streams, the
 * memory stream is built on the same temporary file that backs streams filled in advance. Setup
 * that fails mostly throws, so that a test stops there, while the probes return a bool. The report
 * helpers cut text into 62-byte pieces, have each packed as a numbered line, and splice the result
 * in front of the report's end line.
 */
#include "support/test_support.h"

#include "support/system_calls.h"

#include "code/code.h"

#if defined(_WIN32)
#include <sys/utime.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace xavro::testing {

// The Windows C library's tmpfile makes its files in the root of the drive
// under names that runs in parallel take from one another.
std::FILE* temporary_stream() {
#if defined(_WIN32)
    char dir[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameA picks an unused name and creates the file, which
    // reserves the name against parallel runs. CREATE_ALWAYS below then opens that existing file.
    if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "xvt", 0, name)) return nullptr;
    const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // From here the descriptor owns the handle, and the stream later owns the descriptor. Each
    // failure path therefore closes just the outermost owner; closing the handle as well would
    // close it twice.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "w+b");
    if (!stream) _close(fd);
    return stream;
#else
    return std::tmpfile();
#endif
}

scratch_dir::scratch_dir() {
    const char* base = std::getenv("TMPDIR");
    // An empty variable counts as unset, and TEMP is consulted on Windows only when TMPDIR gives
    // nothing.
    if (XAVRO_TEST_ON_WINDOWS && !(base && *base)) base = std::getenv("TEMP");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/xavro-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so afterwards the pattern is the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

working_dir::working_dir(const std::string& path) {
    char buffer[4096];
    // If this fails, previous_ stays empty and the destructor leaves the directory alone.
    if (getcwd(buffer, sizeof buffer)) previous_ = buffer;
    if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir failed: " + path);
}

working_dir::~working_dir() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::perror("chdir");
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << bytes;
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    // The iteration order is unspecified, hence the sort below.
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    // The standard fixes mt19937's output, so a seed yields the same bytes on every platform.
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

memory_stream::memory_stream() {
#if defined(_WIN32)
    stream_ = temporary_stream();
#else
    stream_ = open_memstream(&buffer_, &size_);
#endif
    if (!stream_) throw std::runtime_error("no memory stream");
}

memory_stream::~memory_stream() {
    // Closing comes first because it may still flush into the buffer and move it. With a temporary
    // file buffer_ stays null, which free accepts.
    std::fclose(stream_);
    std::free(buffer_);
}

std::string memory_stream::text() {
    // open_memstream brings buffer_ and size_ up to date only on a flush or close.
    std::fflush(stream_);
#if defined(_WIN32)
    const long end = std::ftell(stream_);
    std::string bytes(static_cast<std::size_t>(end < 0 ? 0 : end), '\0');
    std::rewind(stream_);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), stream_));
    // Going back to the end lets later writes append, and C requires a reposition between reading
    // and writing.
    std::fseek(stream_, 0, SEEK_END);
    return bytes;
#else
    return std::string(buffer_, size_);
#endif
}

std::FILE* stream_of(const std::string& bytes) {
    std::FILE* file = temporary_stream();
    if (!file) throw std::runtime_error("no temporary file");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    return file;
}

std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving time applies.
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

void set_local_mtime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
#if defined(_WIN32)
    _utimbuf times{};
    times.actime = times.modtime = local_time(year, month, day, hour, minute, second);
    if (_utime(path.c_str(), &times) != 0) throw std::runtime_error("_utime failed");
#else
    struct timespec times[2];
    times[0].tv_sec = local_time(year, month, day, hour, minute, second);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
#endif
}

bool plant_unix_link(const std::string& target, const std::string& path) {
#if defined(_WIN32)
    (void)target;
    (void)path;
    return false;
#else
    return symlink(target.c_str(), path.c_str()) == 0;
#endif
}

}  // namespace xavro::testing

bool symbolic_links_work() {
#if defined(_WIN32)
    // Probed once per process; the scratch directory is gone when the lambda returns.
    static const bool work = [] {
        xavro::testing::scratch_dir dir;
        xavro::testing::write_file(dir / "target", "");
        return symlink("target", (dir / "link").c_str()) == 0;
    }();
    return work;
#else
    return true;
#endif
}

namespace xavro::testing {

std::string report_coded_copy(const std::string& text, const std::string& line_end) {
    std::string out;
    char line[80];
    for (std::size_t at = 0, number = 0; at < text.size(); at += 62, ++number) {
        std::uint8_t bytes[62] = {};
        std::memcpy(bytes, text.data() + at, std::min<std::size_t>(62, text.size() - at));
        pack_line(bytes, static_cast<unsigned>(number), line);
        out += std::string(line, 69) + line_end;
    }
    return out;
}

std::string with_coded_copy(const std::string& report) {
    const std::size_t own = report.find("XAVRO error report:");
    const std::size_t end = report.find("\r\n00\r\n");
    const std::size_t stop = report.rfind(" stop_text.");
    if (own == std::string::npos || end == std::string::npos || stop == std::string::npos) return report;
    // The 6 takes in the whole "\r\n00\r\n", so the copied text ends with the line feed after
    // "00".
    std::string text = report.substr(own, end + 6 - own);
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.replace(at, 2, "\n");
    return report.substr(0, stop) + report_coded_copy(text) + report.substr(stop);
}

}  // namespace xavro::testing

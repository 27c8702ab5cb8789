/*
 * Gives each fuzz input an emptied working directory and default settings, and turns a broken
 * check into an abort. The directory tree is built once per process, on the first call that needs
 * it, and the process then works from its lowest level, so the file helpers can take bare names. A
 * target calls begin_run, runs the library, makes its own checks and calls end_run, which inspects
 * the levels above and resets the settings again.
 */
#include "harness.h"

#include <dirent.h>

#include "../tests/support/system_calls.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/settings.h"
#include "base/paths.h"
#include "platform/platform.h"

namespace xavro::fuzz {

std::string current_input;

namespace {

// root/a/b/work: the levels above the working directory must stay as they are.
struct scratch_layout {
    std::string root;
    std::string work;
};

// Uses lstat so that a symbolic link is itself unlinked and not followed into the directory it
// names. Errors are ignored: what cannot be removed stays.
void remove_tree(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                remove_tree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// readdir promises no order, so the names are sorted to make results repeatable. A directory that
// cannot be opened gives an empty list.
std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Set once by scratch and not freed, so remove_scratch can still read it while the process exits.
scratch_layout* layout = nullptr;

void remove_scratch() {
    if (!layout) return;
    // The process may stand in the directory being removed.
    if (chdir("/tmp") != 0) return;
    remove_tree(layout->root);
}

const scratch_layout& scratch() {
    if (layout) return *layout;
    // libFuzzer ends a timed run without the exit handlers, so fuzz/run
    // points TMPDIR into its own run directory and removes it as a whole.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/xavro-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so from here on pattern holds the real name.
    if (!mkdtemp(pattern.data())) fail("cannot create a scratch directory %s", pattern.c_str());
    layout = new scratch_layout{pattern, pattern + "/a/b/work"};
    const std::string a = layout->root + "/a";
    const std::string b = a + "/b";
    if (mkdir(a.c_str(), 0700) != 0 || mkdir(b.c_str(), 0700) != 0 || mkdir(layout->work.c_str(), 0700) != 0 ||
        chdir(layout->work.c_str()) != 0)
        fail("cannot set up the scratch directory %s", layout->work.c_str());
    std::atexit(remove_scratch);
    return *layout;
}

std::FILE* null_console() {
    static std::FILE* stream = std::fopen(XAVRO_TEST_ON_WINDOWS ? "NUL" : "/dev/null", "w");
    return stream;
}

}  // namespace

void fail(const char* format, ...) {
    std::fprintf(stderr, "\n==== fuzz check failed");
    if (!current_input.empty()) std::fprintf(stderr, " (input %s)", current_input.c_str());
    std::fprintf(stderr, ": ");
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    // libFuzzer records the abort signal as a crash. Exit handlers do not run on this path, so
    // remove_scratch is not called.
    std::abort();
}

const std::string& scratch_path() { return scratch().work; }

std::FILE* null_output() {
    static std::FILE* stream = std::fopen(XAVRO_TEST_ON_WINDOWS ? "NUL" : "/dev/null", "wb");
    return stream;
}

void begin_run() {
    const scratch_layout& dirs = scratch();
    // The names are collected before the first removal, so the work directory is not changed while
    // it is being read.
    for (const std::string& name : list_dir(dirs.work)) remove_tree(dirs.work + "/" + name);
    reset_settings();
    start_up_settings().console = null_console();
    start_up_settings().console_redirected = true;
    start_up_settings().assume_yes = true;
}

void end_run() {
    const scratch_layout& dirs = scratch();
    const std::string a = dirs.root + "/a";
    const std::string b = a + "/b";
    // Each level may hold just the next one. A file written as ../x lands in b beside work, and
    // ../../../x lands in root beside a; both show up here as an unexpected name.
    const std::pair<std::string, std::string> expected[] = {{dirs.root, "a"}, {a, "b"}, {b, "work"}};
    for (const auto& [dir, only] : expected) {
        const std::vector<std::string> names = list_dir(dir);
        for (const std::string& name : names)
            FUZZ_CHECK(name == only, "a file appeared outside the working directory: %s/%s", dir.c_str(), name.c_str());
    }
    // Compared as directories: Windows spells the same one with a drive
    // and backslashes.
    FUZZ_CHECK(is_same_file(dirs.work, "."), "the working directory changed");
    // The next run starts from the defaults again; a console file the
    // library opened is closed here.
    reset_settings();
    start_up_settings().console = null_console();
}

void write_file(const std::string& name, const std::string& bytes) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    FUZZ_CHECK(file, "cannot create %s", name.c_str());
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may fail only when they are flushed, so fclose is tested as well. It stands
    // first so that the file is closed even after a short write.
    FUZZ_CHECK(std::fclose(file) == 0 && written, "cannot write %s", name.c_str());
}

std::string read_file(const std::string& name) {
    std::string bytes;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) return bytes;
    char buffer[16384];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

bool file_exists(const std::string& name) {
    struct stat status;
    return stat(name.c_str(), &status) == 0;
}

std::vector<std::string> list_scratch() { return list_dir(scratch().work); }

std::vector<std::string> files_with_extension(const std::string& ext) {
    std::vector<std::string> found;
    for (const std::string& name : list_scratch())
        if (name.size() >= ext.size() && equals_ignoring_case(name.substr(name.size() - ext.size()), ext))
            found.push_back(name);
    return found;
}

std::string as_string(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

std::string pseudo_random_bytes(std::size_t count, std::uint32_t seed) {
    std::string bytes(count, '\0');
    // Unsigned 32-bit arithmetic wraps the same way everywhere, so a seed repeats its bytes, and a
    // shorter count gives a prefix of a longer one.
    std::uint32_t state = seed * 2654435761u + 0x9E3779B9u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string sample_text() {
    std::string text;
    char line[80];
    for (int i = 1; i <= 50; ++i) {
        // Each line takes 55 bytes with its line feed, so the whole text is 2750 bytes long.
        std::snprintf(line, sizeof line, "Line %03d: the quick brown fox jumps over the lazy dog.\n", i);
        text += line;
    }
    return text;
}

}  // namespace xavro::fuzz

// What every fuzz target shares: a scratch working directory per process,
// run settings reset for each input, whole-file helpers, and the check that
// turns a broken promise into a crash the fuzzer keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace xavro::fuzz {

// Resets the run settings (console to /dev/null, every query answered yes,
// no progress lines) and empties the scratch directory, which is the working
// directory from the first call on.
void begin_run();

// After the library call: no file may have appeared outside the scratch
// directory (it sits three levels below a directory of its own, so that a
// name with ".." in it shows).
void end_run();

const std::string& scratch_path();

// Data output that goes nowhere (for writers that take a stream).
std::FILE* null_output();

void write_file(const std::string& name, const std::string& bytes);
std::string read_file(const std::string& name);  // empty when missing
bool file_exists(const std::string& name);
std::vector<std::string> list_scratch();                                // sorted names
std::vector<std::string> files_with_extension(const std::string& ext);  // ".err" style, any case

std::string as_string(const std::uint8_t* data, std::size_t size);

// Set by the replay to name the input being fed; shown with every failure.
extern std::string current_input;

[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_CHECK(condition, ...)                          \
    do {                                                    \
        if (!(condition)) ::xavro::fuzz::fail(__VA_ARGS__); \
    } while (0)

// Reads a fuzz input as a stream of small fields; past its end every field
// reads as zero.
class byte_reader {
public:
    byte_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool at_end() const { return position_ >= size_; }
    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | static_cast<std::uint32_t>(u16()) << 16; }
    std::string text(std::size_t count) {
        std::string out;
        while (count-- > 0 && !at_end()) out.push_back(static_cast<char>(byte()));
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Deterministic bytes for payloads the input does not spell out.
std::string pseudo_random_bytes(std::size_t count, std::uint32_t seed);

// ---- the transferred file that fixtures and seed files share --------------

// The text of the sample file (fuzz/make_seeds writes the same bytes).
std::string sample_text();
inline constexpr char sample_name[] = "test.txt";
inline constexpr unsigned sample_lines_per_part = 0x10;
// Its timestamp as the seed files carry it.
inline constexpr std::uint32_t sample_timestamp = 0x58656956u;

}  // namespace xavro::fuzz

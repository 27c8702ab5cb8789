// The CRC line that protects error reports and correction files against
// damage in the mail and against hand editing.
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/console.h"
#include "base/text_io.h"
#include "charset/transcoding.h"
#include "code/code.h"
#include "files/files.h"
#include "platform/platform.h"

namespace xavro {
namespace {

constexpr int piece_max = 80;
constexpr const char crc_tag[] = "CRC ";

// b · x^k modulo the CRC's polynomial, for k = 24, 32 and 40 (crc_table is
// b · x^16): four bytes of text in one step.
constexpr std::array<std::uint16_t, 256> make_times(int power) {
    std::array<std::uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        auto reg = static_cast<std::uint16_t>(b << 8);
        for (int bit = 8; bit < power; ++bit)
            reg = static_cast<std::uint16_t>((reg & 0x8000u) ? (reg << 1) ^ 0x1021u : reg << 1);
        table[b] = reg;
    }
    return table;
}

constinit const std::array<std::uint16_t, 256> times_x24 = make_times(24);
constinit const std::array<std::uint16_t, 256> times_x32 = make_times(32);
constinit const std::array<std::uint16_t, 256> times_x40 = make_times(40);

// crc_step over `count` bytes: reg · x^32 + b0 · x^24 + b1 · x^16 + b2 · x^8
// + b3 for every four, one step at a time for the rest.
std::uint16_t crc_over(std::uint16_t reg, const char* text, std::size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        reg = static_cast<std::uint16_t>(times_x32[reg & 0xFFu] ^ times_x40[reg >> 8] ^ times_x24[bytes[i]] ^
                                         crc_table[bytes[i + 1]] ^ (bytes[i + 2] << 8 | bytes[i + 3]));
    }
    for (; i < count; ++i) reg = crc_step(reg, bytes[i]);
    return reg;
}

bool begins_with(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

// Reads a file piece by piece and knows whether the current piece begins a
// line of the file. A line longer than a piece arrives in several pieces, and
// only the first of them may be taken for a start or end line: the tail of a
// long name line that happens to read "00" is no end of the report.
// The pieces are those read_text_line gives, taken from large blocks.
struct piece_reader {
    block_line_reader& lines;
    char text[piece_max + 1];
    bool begins_line = true;
    bool next_begins_line = true;

    explicit piece_reader(block_line_reader& reader) : lines(reader) {}

    // False at the end of the file.
    bool next() {
        if (!read_block_line(lines, text, piece_max) || text[0] == '\0') return false;
        begins_line = next_begins_line;
        next_begins_line = text[std::strlen(text) - 1] == '\n';
        return true;
    }

    bool line_begins_with(const char* prefix) const { return begins_line && begins_with(text, prefix); }

    // Puts the stream where the pieces handed out end: the block ran ahead.
    // NOLINTNEXTLINE(readability-make-member-function-const): it moves the stream the reader owns
    bool settle() {
        if (!lines.stream) return true;
        const auto ahead = static_cast<long>(lines.held - lines.next);
        return std::fseek(lines.stream, -ahead, SEEK_CUR) == 0;
    }
};

// Every character but the piece's last one, then a line feed: the value does
// not depend on the line ends the file has on disk.
std::uint16_t feed_piece(std::uint16_t reg, const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > 1) reg = crc_over(reg, text, length - 1);
    return crc_step(reg, '\n');
}

// Each charset a gateway may have converted the file from, with the value
// over the region's lines mapped back through it. A charset drops out at
// the first line that does not map: the file cannot have come that way.
// The file as read is the first; a file that came unconverted is read as it
// always was.
class region_values {
public:
    // Takes the next piece of the region, and `begins_line` when it starts
    // a line of the file.
    void add(const char* piece, bool begins_line) {
        as_read_ = feed_piece(as_read_, piece);
        const std::size_t length = std::strlen(piece);
        if (begins_line) line_.clear();
        // A line past three pieces is taken as it comes: what is gathered
        // goes first, so that no gathered line grows past line_max.
        if (line_.size() + length > line_max) feed_line();
        line_.append(piece, length);
        const bool ends = length > 0 && piece[length - 1] == '\n';
        if (ends || line_.size() >= line_max) feed_line();
    }

    // Whether the value in the protection line is one of the values.
    bool matches(std::uint32_t stored) {
        feed_line();
        if (stored == as_read_) return true;
        for (const candidate& c : candidates_)
            if (c.alive && stored == c.reg) return true;
        return false;
    }

private:
    // Mapped lines are as long as three pieces at most; longer ones are
    // taken as they come, which maps only when they hold no 8-bit text.
    static constexpr std::size_t line_max = std::size_t{3} * piece_max;

    struct candidate {
        text_charset charset;
        std::uint16_t reg = 0;
        bool alive = true;
    };

    void feed_line() {
        if (line_.empty()) return;
        const bool ends = line_.back() == '\n';
        const std::string_view text(line_.data(), line_.size() - (ends ? 1 : 0));
        const bool converted = transcoding_detail::has_high_byte(text);
        for (candidate& c : candidates_) {
            if (!c.alive) continue;
            std::size_t length = text.size();
            if (converted) {
                const std::optional<std::size_t> mapped = map_line_back(text, c.charset, mapped_);
                if (!mapped) {
                    c.alive = false;
                    continue;
                }
                length = *mapped;
            } else {
                std::memcpy(mapped_, text.data(), length);
            }
            if (ends) mapped_[length++] = '\n';
            // As the line reader would have given the line as sent: in pieces.
            for (std::size_t at = 0; at < length; at += piece_max) {
                char piece[piece_max + 1];
                const std::size_t count = length - at < piece_max ? length - at : piece_max;
                std::memcpy(piece, mapped_ + at, count);
                piece[count] = '\0';
                c.reg = feed_piece(c.reg, piece);
            }
        }
        line_.clear();
    }

    std::uint16_t as_read_ = 0;
    candidate candidates_[3] = {{text_charset::cp437}, {text_charset::latin1}, {text_charset::windows1252}};
    std::string line_;
    char mapped_[line_max + 2];
};

void say_not_found(const char* prefix, const std::string& path) {
    say("\n\aCan't calculate CRC\nString '%s' not found in '%s'.\nBreak.\n", prefix, path.c_str());
}

// The region's check on the lines `lines` hands out from where it stands.
// Protecting writes the CRC line into its stream (write_failed, said by the
// caller, when that fails); verifying reads the line and leaves the stream
// open, positioned after the pieces handed out.
result_code crc_of_lines(block_line_reader& lines, const std::string& path, const char* start_prefix,
                         const char* end_prefix, bool verify) {
    piece_reader reader(lines);

    bool found = false;
    while (!found && reader.next()) found = reader.line_begins_with(start_prefix);
    if (!found) {
        (void)reader.settle();
        say_not_found(start_prefix, path);
        return result_code::invalid;
    }

    std::uint16_t reg = 0;
    region_values values;
    for (;;) {
        if (verify) values.add(reader.text, reader.begins_line);
        else reg = feed_piece(reg, reader.text);
        if (reader.line_begins_with(end_prefix)) break;
        if (!reader.next()) {
            (void)reader.settle();
            // A received file that lost its last line is damaged like any other.
            if (verify) say("\a\n'%s' is corrupted.\n", path.c_str());
            else say_not_found(end_prefix, path);
            return result_code::invalid;
        }
    }

    if (!verify) {
        char line[16];
        std::snprintf(line, sizeof line, "CRC %04X", reg);
        // Reading and writing the same stream need a positioning call
        // between them, which also puts the line after the region's end.
        const bool positioned = reader.settle();
        const bool written = positioned && lines.stream && std::fwrite(line, 1, 8, lines.stream) == 8;
        return written ? result_code::ok : result_code::write_failed;
    }

    const bool has_line = reader.next() && std::strncmp(reader.text, crc_tag, 4) == 0;
    (void)reader.settle();
    if (!has_line) {
        say("\n'%s': no CRC found.\n(File may be corrupted or from version earlier than XAVRO v1.5)\n", path.c_str());
        return result_code::no_crc_line;
    }
    if (!values.matches(parse_hex_field(reader.text + 4))) {
        say("\a\n'%s' is corrupted.\n", path.c_str());
        return result_code::invalid;
    }
    return result_code::ok;
}

result_code crc_of_open_file(std::FILE* stream, const std::string& path, const char* start_prefix,
                             const char* end_prefix, bool verify) {
    block_line_reader lines;
    start_block_reading(lines, stream);
    return crc_of_lines(lines, path, start_prefix, end_prefix, verify);
}

}  // namespace

std::uint16_t protected_line_crc(std::uint16_t reg, std::string_view text) {
    // The reader's pieces: 80 characters while the line lasts, each counted
    // with its last character as a line feed, then the rest and the line end.
    std::size_t at = 0;
    for (; text.size() - at >= piece_max; at += piece_max)
        reg = crc_step(crc_over(reg, text.data() + at, piece_max - 1), '\n');
    return crc_step(crc_over(reg, text.data() + at, text.size() - at), '\n');
}

result_code text_file_crc(const std::string& path, const char* start_prefix, const char* end_prefix, crc_use use) {
    const bool verify = use == crc_use::verify;
    if (refuse_directory(path)) return result_code::cannot_open;
    // Protecting writes into the file: one just written by this run, never
    // what a link put at its name leads to.
    file_handle file(verify ? open_for_reading(path) : reopen_regular_no_follow(path, "r+b"));
    if (!file) {
        say("\a\n'%s': Can't open. Break.\n", path.c_str());
        return result_code::cannot_open;
    }
    if (verify) return crc_of_open_file(file.get(), path, start_prefix, end_prefix, true);
    const result_code result = protect_text_crc(file.get(), path, start_prefix, end_prefix);
    if (result != result_code::ok) return result;
    if (std::fclose(file.release()) != 0) {
        say("\n\aWrite error. Break.\n");
        return result_code::write_failed;
    }
    return result_code::ok;
}

result_code protect_text_crc(std::FILE* file, const std::string& path, const char* start_prefix,
                             const char* end_prefix) {
    const bool positioned = std::fflush(file) == 0 && !std::ferror(file) && std::fseek(file, 0, SEEK_SET) == 0;
    const result_code result = positioned ? crc_of_open_file(file, path, start_prefix, end_prefix, false)
                                          : result_code::write_failed;
    if (result == result_code::ok && std::fflush(file) == 0 && !std::ferror(file)) return result_code::ok;
    if (result != result_code::ok && result != result_code::write_failed) return result;
    // A report whose CRC line did not reach the disk must not pass for protected.
    say("\n\aWrite error. Break.\n");
    return result_code::write_failed;
}

result_code verify_text_crc(std::FILE* file, const std::string& path, const char* start_prefix,
                            const char* end_prefix) {
    return crc_of_open_file(file, path, start_prefix, end_prefix, true);
}

namespace {

// The region's value over the parts of its lines that belong to the format,
// said nothing of: ok when the CRC line holds it.
bool format_lines_match(block_line_reader& lines, const char* start_prefix, const char* end_prefix,
                        format_part_finder finder, int& left_out) {
    constexpr std::size_t longest = 4096;
    const std::string_view end_line(
        end_prefix,
        std::strlen(end_prefix) - (std::strlen(end_prefix) > 0 && end_prefix[std::strlen(end_prefix) - 1] == '\n'));
    std::string line;
    bool inside = false, ended = false;
    std::uint16_t reg = 0;
    int foreign = 0;
    while (read_whole_block_line(lines, line, longest)) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t at = finder(line);
        if (at == std::string_view::npos || at > line.size()) {
            if (inside) ++foreign;
            continue;
        }
        const std::string_view part = std::string_view(line).substr(at);
        if (!inside && !part.starts_with(start_prefix)) continue;
        if (at > 0) ++foreign;
        if (ended) {
            if (!part.starts_with(crc_tag)) return false;
            left_out = foreign;
            return parse_hex_field(std::string(part.substr(4)).c_str()) == reg;
        }
        inside = true;
        reg = protected_line_crc(reg, part);
        // The end line is the end prefix alone (its line end aside).
        ended = end_line.empty() ? false : part == end_line;
    }
    return false;
}

}  // namespace

result_code verify_text_crc(block_line_reader& lines, const std::string& path, const char* start_prefix,
                            const char* end_prefix, format_part_finder finder, int& left_out) {
    left_out = 0;
    if (format_lines_match(lines, start_prefix, end_prefix, finder, left_out)) return result_code::ok;
    left_out = 0;
    if (lines.stream) std::clearerr(lines.stream);
    if (!rewind_block_reading(lines)) return result_code::invalid;
    return crc_of_lines(lines, path, start_prefix, end_prefix, true);
}

result_code verify_text_crc(std::FILE* file, const std::string& path, const char* start_prefix, const char* end_prefix,
                            format_part_finder finder, int& left_out) {
    block_line_reader lines;
    start_block_reading(lines, file);
    const result_code result = verify_text_crc(lines, path, start_prefix, end_prefix, finder, left_out);
    // The block ran ahead of the lines the check took.
    if (lines.stream) (void)std::fseek(file, -static_cast<long>(lines.held - lines.next), SEEK_CUR);
    return result;
}

result_code verify_text_file_crc(const std::string& path, const char* start_prefix, const char* end_prefix,
                                 format_part_finder finder, int& left_out) {
    left_out = 0;
    if (refuse_directory(path)) return result_code::cannot_open;
    file_handle file(open_for_reading(path));
    if (!file) {
        say("\a\n'%s': Can't open. Break.\n", path.c_str());
        return result_code::cannot_open;
    }
    return verify_text_crc(file.get(), path, start_prefix, end_prefix, finder, left_out);
}

}  // namespace xavro

// The 216-character code, the CRC every check rests on, the coded line, and
// the layout of encoded files (header, extended-name and footer lines).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/settings.h"

namespace xavro {

// ---- tables ----------------------------------------------------------------

// Digit value 0..215 → the code-page-437 byte that stands for it.
extern const std::array<std::uint8_t, 216> code_table;
// Any byte → its digit value, or 255 for a byte that is no code character.
extern const std::array<std::uint8_t, 256> decode_table;
// CRC-16, polynomial 0x1021, most significant bit first.
extern const std::array<std::uint16_t, 256> crc_table;

inline constexpr std::uint8_t not_a_digit = 255;

// One augmented CRC step: the byte is shifted into the register.
inline std::uint16_t crc_step(std::uint16_t reg, std::uint8_t byte) {
    return static_cast<std::uint16_t>(((reg << 8) | byte) ^ crc_table[reg >> 8]);
}

// ---- the coded line ----------------------------------------------------------

inline constexpr int line_bytes = 62;  // file bytes a data line carries
inline constexpr int data_chars = 64;  // columns 0..63
inline constexpr int line_chars = 69;  // columns 0..68, before the line end
inline constexpr int max_lines_per_part = 512;
inline constexpr int max_parts = 255;

// Low 14 bits of the CRC over columns 0..63.
unsigned compute_data_check(const char* line);
// Low 15 bits of the CRC over columns 66 down to 0.
unsigned compute_line_check(const char* line);

struct trailer_fields {
    unsigned line_number;  // 0..511
    unsigned data_check;   // 14 bits
};

// What a line's checks are, as computed over its columns and as stored in
// them: the data check over columns 0..63, the line check over 66 down to
// 0, and the two values that its trailer and columns 67 and 68 carry.
struct line_check_values {
    unsigned data_check = 0;         // 14 bits
    unsigned line_check = 0;         // 15 bits
    unsigned stored_data_check = 0;  // as the trailer gives it
    unsigned stored_line_check = 0;  // 216² values, so possibly past 15 bits
};

// Whether the data check and the line check of a line whose columns 0..68
// are all there both hold.
bool both_checks_hold(const char* line);
// The same, giving the line's trailer as stored (whether or not the checks
// hold) from the digits the checks read anyway: a reader of every line
// needs both.
bool both_checks_hold(const char* line, trailer_fields& stored);
// The same, keeping every value the checks compared: a line that fails goes
// to line repair, which needs them again.
bool both_checks_hold(const char* line, trailer_fields& stored, line_check_values& values);

// Packs 62 bytes and the line number (its low 9 bits) into 69 characters and
// a terminating NUL: `line` needs room for 70.
void pack_line(const std::uint8_t* bytes, unsigned line_number, char* line);

// Packs `count` lines of 62 bytes each (the bytes follow one another),
// numbered on from `first_number`, into `text`: each line's 69 characters
// followed by its line end. Returns the characters
// written. The same lines as pack_line, at a fraction of the cost per line.
std::size_t pack_lines(const std::uint8_t* bytes, std::size_t count, unsigned first_number, char* text,
                       line_end_style line_end);

// Writes the line check over columns 66..0 into columns 67 and 68 and ends
// the line after column 68.
void add_line_check(char* line);

// True when the line holds the marker pair 0xB0 0xB1 and the character four
// columns after its start is the right header check character.
bool header_check_holds(const char* line);
// Writes that character; a line without the marker pair is left unchanged
// (returns false then).
bool place_header_check(char* line);

trailer_fields unpack_trailer(const char* line);
unsigned unpack_line_check(const char* line);

// Unpacks columns 0..63 into the 62 bytes they carry.
void unpack_bytes(const char* line, std::uint8_t* bytes);

// The sound data lines that follow one another from `text`, `stride`
// characters apart, at most `count` of them, numbered on from
// `first_number`: each is taken while its 69 columns are all code
// characters, both its checks hold and its number is the next one, and
// line k's 62 bytes go to bytes + 62k. Returns how many were taken; the
// first line not taken is left as it is. What every line of a part that
// arrived as sent costs, in one pass over the lines.
std::size_t take_sound_lines(const char* text, std::size_t stride, std::size_t count, unsigned first_number,
                             std::uint8_t* bytes);

// True when the line is long enough to be a coded line and both its checks
// hold: the data check in its trailer and the line check after it. A line
// that passes only one of them changed on the way and goes to line repair.
bool data_line_intact(const char* line);

// Where a coded line stands in a received line of `length` characters (a
// line end included or not): at its start, or at its end behind characters
// that are no part of it, such as a mailbox's prompt glued before the line.
// Only a line whose checks both hold is found; nullptr otherwise.
const char* find_coded_line(const char* text, std::size_t length);

// ---- line repair -------------------------------------------------------------

enum class repair_mode { data, header };

// Tries every single-character change, loss or addition that fits the line's
// length (69, 70 or 71 characters, line feed included). Returns true with the
// repaired line (70 characters, line feed included) in `line`, which must
// have room for 72; false leaves it unchanged.
bool repair_line(char* line, repair_mode mode);
// repair_line in data mode for a line of 69 characters as read, left as it
// is, whose checks both_checks_hold has just computed into `values`: the
// same result for the line with a line feed after it, without computing
// them again, and the repaired line goes to `repaired` (room for 72; of no
// use on failure). The character after the 69 is read, whatever it is, and
// plays no part.
bool repair_changed_data_line(const char* line, const line_check_values& values, char* repaired);
// The data lines that follow one another from `text`, `stride` characters
// apart, at most `count` of them, numbered on from `first_number`, that
// fail their checks as they stand and are made sound by one changed
// character: each is taken while repair_changed_data_line repairs it to a
// line whose 69 columns are all code characters and whose number is the
// next one (the character it changed no line end or NUL), and line k's 62 bytes go to bytes + 62k. Returns how many
// were taken; the first line not taken is left as it is. A run of damaged lines costs no more than the repair of each.
std::size_t take_changed_lines(const char* text, std::size_t stride, std::size_t count, unsigned first_number,
                               std::uint8_t* bytes);

// ---- encoded file layout -----------------------------------------------------

inline constexpr char header_mark[] = " go_XQ.";   // 7 characters
inline constexpr char footer_mark[] = " stop_XQ";  // 8 characters

// Header line of part `part` of `parts`: header name (upper case 8.3), the
// source length, the lines field (this part's lines × 64), lines per part.
// `line` needs room for 70; the result is a complete 69-character line.
void format_header_line(char* line, int part, int parts, const std::string& header_name, long length,
                        unsigned lines_field, unsigned lines_per_part);

// Extended-name line carrying the source file's long name (part 1 only).
void format_extended_name_line(char* line, const std::string& long_name);

// The longest name an extended-name line carries.
inline constexpr std::size_t max_extended_name = 60;

// The name as the extended-name line carries it: a longer one loses
// characters from the end of its stem and keeps its extension.
std::string extended_name_text(const std::string& long_name);

// Footer line; `name_upper` is the short name without extension, upper case.
// `file_crc`, the check of the whole transferred file (file_crc.h), follows
// the timestamp as " {XXXXXXXX}"; readers that know only the timestamp stop
// before it. Without it the line is the one encoders wrote before the check.
void format_footer_line(char* line, const std::string& name_upper, int part, int parts, std::uint32_t timestamp,
                        std::optional<std::uint32_t> file_crc = std::nullopt);

// Writes the 69 characters of a coded or header-type line and the line end.
void write_coded_line(std::FILE* stream, const char* line, line_end_style line_end);

// The blank-separated words of a header line from column 8 on, as the
// decoder reads them: part, "of", parts, name, length, lines field, lines per
// part, and the two version words and the marker word.
struct header_fields {
    int part = 0;
    int parts = 0;
    std::string name;
    long length = 0;
    std::string lines_per_part_word;
    std::string flag_word;  // the tenth field: marker bytes and the flag
    int count = 0;          // how many of the ten fields were read
};
header_fields parse_header_fields(const char* line);

// Whether the header of part 1 says that the extended-name line follows it.
bool extended_name_follows(const header_fields& fields);

// The long name an extended-name line carries: what follows its leading "/"
// up to the next "/" or the line end, at most max_extended_name characters.
// Empty for a line that does not begin with "/". Checking the line is the
// caller's.
std::string parse_extended_name(const char* line);

// Whether a received line, where an extended-name line may stand, is one:
// not an intact data line, its header check holding (or repaired once;
// `line` needs room for 72 characters), beginning with "/". Its name, which
// may be empty, goes to `name`.
bool take_extended_name_line(char* line, std::string& name);

enum class header_state {
    sound,          // the check holds and all ten fields are there
    bit8_stripped,  // no marker pair: the line lost its eighth bits in transfer
    corrupted,      // the check fails even after repair, or fields are missing
};

// A header line as read from a received file (room for 72 characters):
// checked, repaired once when its check fails (`line` keeps the repaired
// text), and its fields read.
header_state read_checked_header(char* line, header_fields& fields);

// What a footer line says of its part and of the transferred file.
struct footer_fields {
    std::string name;  // the short name without extension, as written
    int part = 0;      // 0 when the footer names none ("NAME.XAV": part 1 of 1)
    int parts = 0;
    std::uint32_t timestamp = 0;
    std::optional<std::uint32_t> file_crc;  // absent from older encoders' footers
};

// A footer line (room for 72 characters), checked and repaired once when
// its check fails; false when the line carries no timestamp or stays damaged.
bool read_footer(char* line, footer_fields& fields);

// The transferred file's timestamp from a footer line, as read_footer.
bool read_footer_timestamp(char* line, std::uint32_t& timestamp);

}  // namespace xavro

// Charset conversions that gateways apply to coded lines, and their undoing.
// The tables are the charsets' own; the reverse lookups are built from them
// at compile time, so the two directions cannot drift apart.
#include "charset/transcoding.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace xavro {
namespace {

// Code page 437, every byte's character as converters with a graphic table
// give it.
constexpr std::array<char32_t, 256> cp437_characters = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Windows-1252 bytes 0x80-0x9F; the undefined ones as the C1 code point of
// the same value, which is what converters that pass them on write.
constexpr std::array<char32_t, 32> windows1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// One character and the byte it stands for. A sorted array of these serves as a lookup from
// character to byte; two entries may share a byte but not a code point.
struct reverse_entry {
    char32_t code_point;
    std::uint8_t byte;
};

// Characters some code-page-437 tables use instead of the ones above.
constexpr reverse_entry cp437_variants[] = {{0x03B2, 0xE1}, {0x03BC, 0xE6}};

// Insertion sort by code point, in place. Its cost is quadratic, but it runs while compiling and
// on small tables only (162 and 32 entries). Equal code points would end up side by side, which is
// where strictly_ascending looks for them.
template <std::size_t n>
constexpr void sort_entries(std::array<reverse_entry, n>& entries) {
    for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = i; j > 0 && entries[j].code_point < entries[j - 1].code_point; --j)
            std::swap(entries[j], entries[j - 1]);
}

// Code points from U+0080 up that stand for a byte of code page 437; every
// code point below U+0080 stands for itself.
constexpr std::size_t cp437_non_ascii = 128 + 31 + 1 + std::size(cp437_variants);

// Turns the byte-to-character table round. The array's size is worked out by hand as 128 high
// bytes, 31 control positions, 0x7F and the variants, 162 in all. A change to the table that makes
// more entries than that writes past the array, which a constant expression may not do, so the
// build stops.
constexpr std::array<reverse_entry, cp437_non_ascii> make_cp437_reverse() {
    std::array<reverse_entry, cp437_non_ascii> entries{};
    std::size_t count = 0;
    for (int byte = 0; byte < 256; ++byte)
        if (cp437_characters[byte] >= 0x80)
            entries[count++] = {cp437_characters[byte], static_cast<std::uint8_t>(byte)};
    // The variants add a second character for a byte already entered: 0xE1 is reached from U+00DF
    // and from U+03B2, 0xE6 from U+00B5 and from U+03BC. Only the way back knows them;
    // character_for gives the first of each pair.
    for (const reverse_entry& variant : cp437_variants) entries[count++] = variant;
    sort_entries(entries);
    return entries;
}

// Sorting is needed because the bytes' order is not that of their characters: 0x80 stands for
// U+20AC, while 0x81 stands for U+0081 and comes first once sorted.
constexpr std::array<reverse_entry, 32> make_windows1252_reverse() {
    std::array<reverse_entry, 32> entries{};
    for (int i = 0; i < 32; ++i) entries[i] = {windows1252_high[i], static_cast<std::uint8_t>(0x80 + i)};
    sort_entries(entries);
    return entries;
}

// Built as constants, so that the assertions below can check them and a lookup finds them ready at
// run time.
constexpr auto cp437_reverse = make_cp437_reverse();
constexpr auto windows1252_reverse = make_windows1252_reverse();

// Ascending order is what the binary search in find_byte relies on; the strictness also rules out
// one code point with two bytes.
template <std::size_t n>
constexpr bool strictly_ascending(const std::array<reverse_entry, n>& entries) {
    for (std::size_t i = 1; i < n; ++i)
        if (entries[i - 1].code_point >= entries[i].code_point) return false;
    return true;
}
// Two bytes with one character would make the way back ambiguous.
static_assert(strictly_ascending(cp437_reverse) && strictly_ascending(windows1252_reverse));
static_assert(cp437_reverse[cp437_non_ascii - 1].code_point != 0);

// Outside 0 to 255, so it cannot be mistaken for a byte, not even for byte 0. This is why the
// lookups return int rather than an 8-bit type.
constexpr int no_byte = -1;

// Binary search for the first entry not below the code point. That entry may be the next higher
// character or the end of the table, hence both tests before its byte is used. With the code page
// 437 table, U+2591 gives 0xB0.
template <std::size_t n>
int find_byte(const std::array<reverse_entry, n>& entries, char32_t code_point) {
    const auto* found = std::lower_bound(entries.begin(), entries.end(), code_point,
                                         [](const reverse_entry& e, char32_t c) { return e.code_point < c; });
    return found != entries.end() && found->code_point == code_point ? found->byte : no_byte;
}

// The byte that a code point stands for in the charset, or no_byte. It accepts more than
// character_for produces: under cp437 both U+0001 and U+263A give 0x01, the first by the shortcut
// for values below 0x80, the second through the table.
int byte_for(char32_t code_point, text_charset charset) {
    switch (charset) {
    case text_charset::cp437:
        return code_point < 0x80 ? static_cast<int>(code_point) : find_byte(cp437_reverse, code_point);
    case text_charset::latin1:
        return code_point < 0x100 ? static_cast<int>(code_point) : no_byte;
    case text_charset::windows1252:
        // U+0080 to U+009F must not pass as themselves here, since most of these bytes have
        // another character. The table lets through just the undefined ones: U+0081 gives 0x81,
        // but U+0080 gives no_byte because 0x80 belongs to U+20AC.
        if (code_point < 0x80 || (code_point >= 0xA0 && code_point < 0x100)) return static_cast<int>(code_point);
        return find_byte(windows1252_reverse, code_point);
    case text_charset::as_sent:
        break;
    }
    return no_byte;
}

// Defined for every byte, unlike the way back. Where no table applies, the code point is the
// byte's own value, which is exactly ISO 8859-1.
char32_t character_for(std::uint8_t byte, text_charset charset) {
    switch (charset) {
    case text_charset::cp437:
        return cp437_characters[byte];
    case text_charset::windows1252:
        if (byte >= 0x80 && byte < 0xA0) return windows1252_high[byte - 0x80];
        return byte;
    case text_charset::latin1:
    case text_charset::as_sent:
        break;
    }
    return byte;
}

constexpr char32_t byte_order_mark = 0xFEFF;
// Lies above U+10FFFF, so no decoded sequence can have this value.
constexpr char32_t invalid = 0xFFFFFFFF;

// Decodes the sequence at line[at], strictly: the shortest form only, no
// surrogates, nothing above U+10FFFF. Advances `at` past it.
char32_t next_code_point(std::string_view line, std::size_t& at) {
    // Goes through an unsigned type because plain char may be signed, and the range tests on lead
    // bytes would then fail for values from 0x80 up.
    const auto unit = [&line](std::size_t i) { return static_cast<std::uint8_t>(line[i]); };
    const std::uint8_t lead = unit(at);
    int trailing;
    char32_t value;
    char32_t smallest;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3, value = lead & 0x07, smallest = 0x10000;
    } else {
        // `at` stays where it was on this and every other invalid return. A caller that wants to
        // go on after a bad sequence has to step forward itself, or it would loop for ever.
        return invalid;  // a stray continuation byte, or a lead byte no valid form uses
    }
    // The lead byte needs `trailing` more bytes after it: with trailing = 2, at least 3 bytes must
    // be left. Checked before the loop so that it never reads past the end of the line.
    if (line.size() - at <= static_cast<std::size_t>(trailing)) return invalid;
    for (int i = 1; i <= trailing; ++i) {
        const std::uint8_t next = unit(at + i);
        if ((next & 0xC0) != 0x80) return invalid;
        // Each trailing byte adds six bits. E2 96 91 starts with 2, becomes 0x96 after the second
        // byte and 0x2591 after the third.
        value = value << 6 | (next & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 would decode to 0 in three bytes, ED
    // A0 80 to the surrogate U+D800, and F4 90 80 80 to 0x110000.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
    at += trailing + 1;
    return value;
}

// Writes one to three bytes at `out` and returns how many, so the caller can advance by it. U+2591
// becomes E2 96 91. The caller must have room for three bytes.
std::size_t put_utf8(char32_t code_point, char* out) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | code_point >> 6);
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    // The charsets here hold nothing beyond the first plane.
    out[0] = static_cast<char>(0xE0 | code_point >> 12);
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
}

bool contains(std::string_view line, std::string_view pattern) { return line.find(pattern) != std::string_view::npos; }

// "=B0=B1" of quoted-printable; the hex digits may come in either case.
bool contains_quoted_markers(std::string_view line) {
    const auto is_b = [](char c) { return c == 'B' || c == 'b'; };
    for (std::size_t at = line.find('='); at != std::string_view::npos && line.size() - at >= 6;
         at = line.find('=', at + 1))
        if (is_b(line[at + 1]) && line[at + 2] == '0' && line[at + 3] == '=' && is_b(line[at + 4]) &&
            line[at + 5] == '1')
            return true;
    return false;
}

// Whether the line holds a character that only Windows-1252 (of the two
// western charsets) stands for.
bool has_windows1252_only_character(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
        const char32_t c = next_code_point(line, at);
        if (c == invalid) {
            // Steps over a single byte and tries again, so a damaged line can still show its
            // charset by the characters that survived.
            ++at;
            continue;
        }
        // The lower limit leaves out the five undefined bytes, whose code points are in the table
        // too but which ISO 8859-1 also has. U+20AC counts, U+0081 does not.
        if (c >= 0x100 && find_byte(windows1252_reverse, c) != no_byte) return true;
    }
    return false;
}

}  // namespace

namespace transcoding_detail {
bool has_high_byte(std::string_view line) {
    for (const char c : line)
        if (static_cast<std::uint8_t>(c) >= 0x80) return true;
    return false;
}
}  // namespace transcoding_detail

const char* charset_name(text_charset charset) {
    switch (charset) {
    case text_charset::as_sent:
        return "as sent";
    case text_charset::cp437:
        return "code page 437";
    case text_charset::latin1:
        return "ISO 8859-1";
    case text_charset::windows1252:
        return "Windows-1252";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// Each round takes at least one byte from the line and writes at most one, which is why
// line.size() bytes of room are enough. When nothing is returned, `out` may already hold the part
// mapped before the failure, so its content must not be used.
std::optional<std::size_t> map_line_back(std::string_view line, text_charset charset, char* out) {
    if (charset == text_charset::as_sent) {
        // An empty view may have a null data pointer, which memcpy must not be given even for a
        // length of 0.
        if (!line.empty()) std::memcpy(out, line.data(), line.size());
        return line.size();
    }
    if (!transcoding_detail::has_high_byte(line)) return std::nullopt;
    std::size_t at = 0;
    std::size_t written = 0;
    while (at < line.size()) {
        const std::uint8_t unit = static_cast<std::uint8_t>(line[at]);
        if (unit < 0x80) {
            out[written++] = static_cast<char>(unit);
            ++at;
            continue;
        }
        const std::size_t start = at;
        const char32_t code_point = next_code_point(line, at);
        if (code_point == invalid) return std::nullopt;
        // `at` has already moved past the mark, so nothing is written for it. Anywhere else in the
        // line the mark stands for no byte in these charsets and makes the mapping fail.
        if (code_point == byte_order_mark && start == 0) continue;
        const int byte = byte_for(code_point, charset);
        if (byte == no_byte) return std::nullopt;
        out[written++] = static_cast<char>(byte);
    }
    return written;
}

std::size_t convert_to_utf8(std::string_view bytes, text_charset charset, char* out) {
    if (charset == text_charset::as_sent) {
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
        return bytes.size();
    }
    std::size_t written = 0;
    // Three bytes of room for each byte cover the worst case: under cp437, B0 B1 becomes the six
    // bytes E2 96 91 E2 96 92.
    for (const char c : bytes) written += put_utf8(character_for(static_cast<std::uint8_t>(c), charset), out + written);
    return written;
}

// The order of the tests matters. A line converted from code page 437 can also hold C2 B0 C2 B1,
// from its bytes F8 F1, so the shade characters are looked for first; neither western charset can
// produce those. The hint's text is a string literal and stays valid after the call.
std::optional<conversion_hint> guess_conversion(std::string_view line) {
    // 0xB0 0xB1 as UTF-8 from code page 437 (two shade characters) and from
    // the western charsets (degree sign, plus-minus sign).
    if (contains(line, "\xE2\x96\x91\xE2\x96\x92"))
        return conversion_hint{
            "The part was converted from code page 437 to UTF-8 on its way.\n"
            "Undo it with: iconv -f UTF-8 -t CP437\n",
            text_charset::cp437};
    if (contains(line, "\xC2\xB0\xC2\xB1")) {
        // The markers look the same from both western charsets, so the rest of the line has to
        // decide. Without a character peculiar to Windows-1252, the answer is ISO 8859-1.
        if (has_windows1252_only_character(line))
            return conversion_hint{
                "The part was converted from Windows-1252 to UTF-8 on its way.\n"
                "Undo it with: iconv -f UTF-8 -t CP1252\n",
                text_charset::windows1252};
        return conversion_hint{
            "The part was converted from ISO 8859-1 to UTF-8 on its way.\n"
            "Undo it with: iconv -f UTF-8 -t ISO-8859-1\n",
            text_charset::latin1};
    }
    if (contains_quoted_markers(line))
        return conversion_hint{
            "The part is still quoted-printable encoded, as mail carries it.\n"
            "Extract it from the stored mail with: xavro -x\n",
            text_charset::as_sent};
    return std::nullopt;
}

}  // namespace xavro

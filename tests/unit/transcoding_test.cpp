// Lines that crossed a gateway converting them to UTF-8: mapped back byte
// for byte, one charset settled per file, and the hint for a line that maps
// back in no way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "charset/transcoding.h"
#include "code/code.h"

namespace xavro {
namespace {

constexpr text_charset mapped_charsets[] = {text_charset::cp437, text_charset::latin1, text_charset::windows1252};

std::string to_utf8(const std::string& bytes, text_charset charset) {
    // Three bytes for each input byte is the worst case: 0xB0 in code page 437 becomes E2 96 91.
    // The converter writes into the raw buffer and returns the length used, to which the string is
    // then cut.
    std::string out(3 * bytes.size(), '\0');
    out.resize(convert_to_utf8(bytes, charset, out.data()));
    return out;
}

// The line mapped back, or "<none>" when it does not map.
std::string back(const std::string& line, text_charset charset) {
    // Mapping back never lengthens a line, since each character of one to three bytes becomes one
    // byte, so the input size is room enough.
    std::string out(line.size(), '\0');
    const std::optional<std::size_t> length = map_line_back(line, charset, out.data());
    // A failed mapping needs its own text because an empty result is a valid one: an empty line
    // read as_sent gives "".
    if (!length) return "<none>";
    out.resize(*length);
    return out;
}

// Starts with byte 0, so the string has to be built and compared by length, not as a C string.
std::string all_bytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

TEST(transcoding, characters_of_each_charset_both_ways) {
    struct case_ {
        text_charset charset;
        const char* byte;
        const char* utf8;
    };
    const case_ cases[] = {
        {text_charset::cp437, "\x80", "\xC3\x87"},      // C with cedilla
        {text_charset::cp437, "\x9E", "\xE2\x82\xA7"},  // peseta sign
        {text_charset::cp437, "\xB0", "\xE2\x96\x91"},  // light shade, the first marker byte
        {text_charset::cp437, "\xE1", "\xC3\x9F"},      // sharp s
        {text_charset::cp437, "\xFC", "\xE2\x81\xBF"},  // superscript n, the last code character
        {text_charset::cp437, "\xFF", "\xC2\xA0"},      // no-break space
        {text_charset::cp437, "\x01", "\xE2\x98\xBA"},  // smiley
        {text_charset::cp437, "\x1F", "\xE2\x96\xBC"},  // down triangle
        {text_charset::cp437, "\x7F", "\xE2\x8C\x82"},  // house
        {text_charset::latin1, "\x85", "\xC2\x85"},          {text_charset::latin1, "\xE9", "\xC3\xA9"},
        {text_charset::windows1252, "\x80", "\xE2\x82\xAC"},  // euro sign
        {text_charset::windows1252, "\x9F", "\xC5\xB8"},      // Y with diaeresis
        {text_charset::windows1252, "\xE9", "\xC3\xA9"},
    };
    for (const case_& c : cases) {
        // Where char is signed, byte 0x80 would print as -128 without the mask; with it the trace
        // says 128.
        SCOPED_TRACE(std::string(charset_name(c.charset)) + " byte " + std::to_string(c.byte[0] & 0xFF));
        // The leading "a" shows that ASCII passes unchanged next to a converted character: 61 80
        // in code page 437 becomes 61 C3 87, and the next line takes that back to 61 80.
        EXPECT_EQ(to_utf8(std::string("a") + c.byte, c.charset), std::string("a") + c.utf8);
        EXPECT_EQ(back(std::string("a") + c.utf8, c.charset), std::string("a") + c.byte);
    }
}

TEST(transcoding, every_byte_survives_the_round_trip) {
    const std::string bytes = all_bytes();
    for (const text_charset charset : mapped_charsets) {
        SCOPED_TRACE(charset_name(charset));
        EXPECT_EQ(back(to_utf8(bytes, charset), charset), bytes);
    }
    // Converters that keep the control characters and DEL as they are.
    std::string controls_kept;
    // Code page 437 has two accepted forms for these bytes: 0x01 may arrive as the smiley U+263A
    // or as plain 0x01, and both must map back to 0x01. This line mixes plain controls with
    // converted high bytes, so both forms must also work within one line.
    for (int b = 0; b < 256; ++b)
        controls_kept += b < 0x20 || b == 0x7F ? std::string(1, static_cast<char>(b))
                                               : to_utf8(std::string(1, static_cast<char>(b)), text_charset::cp437);
    EXPECT_EQ(back(controls_kept, text_charset::cp437), bytes);
}

TEST(transcoding, characters_that_stand_for_no_byte) {
    struct case_ {
        const char* what;
        std::string line;
        text_charset charset;
        std::string expected;  // "<none>" when it does not map
    };
    // Mapping back accepts more than converting produces. Code page 437 writes 0xE1 as sharp s,
    // yet a Greek beta also returns to 0xE1. In Windows-1252 only the five undefined bytes may
    // come as C1 controls; 0x80 and 0x9F have characters of their own, so U+0080 and U+009F are
    // refused. A byte-order mark is dropped at the start of the line only: EF BB BF 61 C3 87 gives
    // 61 80.
    const case_ cases[] = {
        {"other tables' beta and mu", "\xCE\xB2\xCE\xBC", text_charset::cp437, "\xE1\xE6"},
        {"A with grave is not in code page 437", "\xC3\x80", text_charset::cp437, "<none>"},
        {"euro sign is not in ISO 8859-1", "\xE2\x82\xAC", text_charset::latin1, "<none>"},
        {"a C1 control is no Windows-1252 character", "\xC2\x80", text_charset::windows1252, "<none>"},
        {"nor is U+009F", "\xC2\x9F", text_charset::windows1252, "<none>"},
        {"undefined 0x81 passed as U+0081", "\xC2\x81", text_charset::windows1252, "\x81"},
        {"undefined 0x8D passed as U+008D", "\xC2\x8D", text_charset::windows1252, "\x8D"},
        {"undefined 0x8F passed as U+008F", "\xC2\x8F", text_charset::windows1252, "\x8F"},
        {"undefined 0x90 passed as U+0090", "\xC2\x90", text_charset::windows1252, "\x90"},
        {"undefined 0x9D passed as U+009D", "\xC2\x9D", text_charset::windows1252, "\x9D"},
        {"a CJK character", "ab\xE4\xB8\xAD", text_charset::latin1, "<none>"},
        {"beyond the first plane", "\xF0\x9F\x98\x80", text_charset::cp437, "<none>"},
        {"a byte-order mark before the line",
         "\xEF\xBB\xBF"
         "a\xC3\x87",
         text_charset::cp437, "a\x80"},
        {"a byte-order mark inside it", "a\xEF\xBB\xBF\xC3\x87", text_charset::cp437, "<none>"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(back(c.line, c.charset), c.expected);
    }
}

TEST(transcoding, invalid_utf8_maps_in_no_charset) {
    // One bad sequence refuses the whole line, even when the rest is ASCII. The last case matters
    // most: raw code page 437 bytes must not be taken for converted text, and here 0x80 after "!"
    // is a continuation byte without a lead. Some literals are split because a hex escape swallows
    // every hex digit after it: "\x87b" would be one escape.
    const std::string cases[] = {
        "ab\xC3",  // cut off at the end of the line
        "a\x87"
        "b",                     // continuation byte without a lead
        "\xC0\x80",              // overlong NUL
        "\xE0\x80\xAF",          // overlong slash
        "\xED\xA0\x80",          // surrogate
        "\xF4\x90\x80\x80",      // above U+10FFFF
        "\xF8\x88\x80\x80\x80",  // five-byte form
        "\xC3\x28",              // lead followed by ASCII
        "\xE2\x96"
        "A",                      // three-byte form cut short
        "!\x80\xB0\xB1\xB2\xFC",  // code-page-437 bytes as sent
    };
    for (const std::string& line : cases) {
        for (const text_charset charset : mapped_charsets) {
            SCOPED_TRACE(std::string(charset_name(charset)) + " on " + testing::PrintToString(line));
            EXPECT_EQ(back(line, charset), "<none>");
        }
    }
}

TEST(transcoding, ascii_has_nothing_to_undo_and_as_sent_copies) {
    // A pure ASCII line would map to itself in each charset, so it is reported as not mapping and
    // cannot speak for one of them.
    for (const text_charset charset : mapped_charsets) EXPECT_EQ(back("plain text !#~", charset), "<none>");
    EXPECT_EQ(back("plain text", text_charset::as_sent), "plain text");
    // as_sent does not check for UTF-8: B0 B1 is invalid there and is still copied.
    EXPECT_EQ(back("\xB0\xB1", text_charset::as_sent), "\xB0\xB1");
    EXPECT_EQ(back("", text_charset::as_sent), "");
}

// ---- whole files through the guess --------------------------------------------

std::string data_line(unsigned seed, unsigned number) {
    std::uint8_t bytes[line_bytes];
    for (int i = 0; i < line_bytes; ++i) {
        // A fixed generator, so the same seed and number always give the same line and tests can
        // build the expected text a second time. The unsigned product wraps, which is well
        // defined. The byte is taken from bit 16 upwards because the low bits of such a generator
        // repeat after a few steps.
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    char line[line_chars + 1];
    pack_line(bytes, number, line);
    return line;
}

std::string header_line(long length) {
    char line[line_chars + 1];
    format_header_line(line, 1, 1, "TEST.TXT", length, 64, 0x10);
    return line;
}

// As strict as a line allows: a header-type line by its header check
// character, a data line by its data check, both by their line check.
bool line_passes(std::string_view text) {
    // The view has no terminator of its own; the zeroed buffer supplies the one that strstr needs.
    // The length test must come before the copy, as it also bounds it. It turns away a converted
    // line that was not mapped back too, since each high byte makes such a line longer than
    // line_chars.
    char line[512] = {};
    if (text.size() != line_chars) return false;
    std::memcpy(line, text.data(), text.size());
    if (compute_line_check(line) != unpack_line_check(line)) return false;
    if (std::strstr(line, "\xB0\xB1")) return header_check_holds(line);
    return data_line_intact(line);
}

bool has_byte_between(const std::string& line, int low, int high) {
    // The mask makes the comparison work where char is signed; both limits are inclusive.
    for (const char c : line)
        if ((c & 0xFF) >= low && (c & 0xFF) <= high) return true;
    return false;
}

struct resolution {
    std::string text;
    bool passed;
    text_charset charset;
};

// The guess is passed by reference and carries what earlier lines settled, so the order of calls
// matters. tries, when given, counts how many forms of the line were put to the check. The extra
// byte keeps the buffer from being empty for an empty line.
resolution resolve(charset_guess& guess, const std::string& line, int* tries = nullptr) {
    std::vector<char> buffer(line.size() + 1);
    const resolved_line r = resolve_line(guess, line, buffer.data(), [tries](std::string_view text) {
        if (tries) ++*tries;
        return line_passes(text);
    });
    // The text is copied into a string, so the result does not depend on the local buffer, which
    // ends with this function.
    return {std::string(r.text), r.passed, r.charset};
}

TEST(charset_guess, a_converted_file_reads_as_sent_line_for_line) {
    for (const text_charset charset : mapped_charsets) {
        SCOPED_TRACE(charset_name(charset));
        std::vector<std::string> sent{header_line(620)};
        for (unsigned i = 0; i < 10; ++i) sent.push_back(data_line(7 * i + 1, i));
        charset_guess guess;
        for (const std::string& line : sent) {
            const std::string received = to_utf8(line, charset);
            ASSERT_GT(received.size(), 71u);  // longer than any line the decoder reads now
            const resolution r = resolve(guess, received);
            EXPECT_TRUE(r.passed);
            EXPECT_EQ(r.text, line);
        }
        EXPECT_TRUE(guess.settled);
        // A header without bytes 0x80-0x9F looks the same from both western
        // charsets; the data lines then show which one it was.
        if (charset == text_charset::cp437) EXPECT_EQ(guess.charset, text_charset::cp437);
        else EXPECT_NE(guess.charset, text_charset::cp437);
    }
}

TEST(charset_guess, windows1252_after_a_header_that_looked_like_latin1) {
    // The two searches set up the ambiguity. The western charsets differ only in 0x80-0x9F, so a
    // header without such bytes fits both, while the data line is chosen to contain at least one.
    long length = 620;
    while (has_byte_between(header_line(length), 0x80, 0x9F)) ++length;
    unsigned seed = 1;
    while (!has_byte_between(data_line(seed, 0), 0x80, 0x9F)) ++seed;

    charset_guess guess;
    const resolution head = resolve(guess, to_utf8(header_line(length), text_charset::windows1252));
    EXPECT_TRUE(head.passed);
    // When both western charsets fit, the guess falls on ISO 8859-1.
    EXPECT_EQ(guess.charset, text_charset::latin1);
    const resolution data = resolve(guess, to_utf8(data_line(seed, 0), text_charset::windows1252));
    EXPECT_TRUE(data.passed);
    EXPECT_EQ(data.text, data_line(seed, 0));
    // That first choice is not final between the two: a byte 0x80, for example, arrives as the
    // euro sign, which ISO 8859-1 cannot map, and the guess moves on to Windows-1252.
    EXPECT_EQ(guess.charset, text_charset::windows1252);
}

TEST(charset_guess, a_settled_charset_rules_out_the_others) {
    const std::string sent = data_line(3, 1);
    struct case_ {
        const char* what;
        std::string first;  // the line that settles the guess
        text_charset settled_on;
        std::string later;  // a line converted in another way
    };
    // Each later line is data_line(5, 2) converted in a way the settled charset excludes. Without
    // that exclusion it would map back and pass.
    const case_ cases[] = {
        {"unconverted file", sent, text_charset::as_sent, to_utf8(data_line(5, 2), text_charset::cp437)},
        {"code page 437", to_utf8(sent, text_charset::cp437), text_charset::cp437,
         to_utf8(data_line(5, 2), text_charset::latin1)},
        {"western", to_utf8(sent, text_charset::latin1), text_charset::latin1,
         to_utf8(data_line(5, 2), text_charset::cp437)},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        charset_guess guess;
        EXPECT_TRUE(resolve(guess, c.first).passed);
        EXPECT_TRUE(guess.settled);
        EXPECT_EQ(guess.charset, c.settled_on);
        int tries = 0;
        const resolution r = resolve(guess, c.later, &tries);
        EXPECT_FALSE(r.passed);
        // Whether the wrong charset maps the line to other bytes or not at all is left open; only
        // the original text must not come back.
        EXPECT_NE(r.text, data_line(5, 2));
        if (c.settled_on == text_charset::as_sent) {
            EXPECT_EQ(tries, 1);  // never mapped
            EXPECT_EQ(r.text, c.later);
        }
    }
}

TEST(charset_guess, a_damaged_converted_line_goes_to_repair_mapped_back) {
    charset_guess guess;
    EXPECT_TRUE(resolve(guess, to_utf8(data_line(9, 0), text_charset::cp437)).passed);
    std::string damaged = data_line(9, 1);
    // Picks a character that differs from the one present, so the line is damaged whatever it
    // held. The damage comes before the conversion, which keeps the UTF-8 valid: the line still
    // maps back and only its checks fail.
    damaged[20] = damaged[20] == '!' ? '"' : '!';
    const resolution r = resolve(guess, to_utf8(damaged, text_charset::cp437));
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.text, damaged);
    EXPECT_EQ(r.charset, text_charset::cp437);

    // One that no longer maps (a byte of a character lost) stays as read.
    std::string cut = to_utf8(data_line(9, 2), text_charset::cp437);
    // These are lead bytes of characters that code page 437 converts to. Erasing one leaves a
    // continuation byte without a lead, so the line is no longer UTF-8. The assertion has to come
    // first, as erase throws at npos.
    const std::size_t high = cut.find_first_of("\xC2\xC3\xE2\xCE\xCF");
    ASSERT_NE(high, std::string::npos);
    cut.erase(high, 1);
    const resolution lost = resolve(guess, cut);
    EXPECT_FALSE(lost.passed);
    EXPECT_EQ(lost.text, cut);
}

TEST(charset_guess, lines_that_tell_nothing_settle_nothing) {
    charset_guess guess;
    // A signature line passes no check; an ASCII line that passed would say
    // nothing about the charset either.
    const resolution signature = resolve(guess,
                                         "73 de DL1ABC \xE2\x80\x94 gr\xC3\xBC\xC3\x9F"
                                         "e");
    EXPECT_FALSE(signature.passed);
    // as_sent is also what an unsettled guess reports, so it means "file arrived as sent" only
    // together with settled.
    EXPECT_EQ(signature.charset, text_charset::as_sent);
    EXPECT_FALSE(guess.settled);
    std::vector<char> buffer(8);
    // The check accepts everything here, which shows that passing alone does not settle the guess.
    EXPECT_TRUE(resolve_line(guess, "ascii", buffer.data(), [](std::string_view) { return true; }).passed);
    EXPECT_FALSE(guess.settled);
}

// ---- the hint --------------------------------------------------------------------

TEST(conversion_hint, names_the_conversion_that_the_markers_show) {
    std::string header = header_line(620);
    header[30] = '#';  // damaged as well, so no mapping passes
    std::string stripped = header;
    // Clearing bit 8 turns the marker bytes B0 B1 B2 into the digits 0 1 2, which leaves nothing
    // to recognise, hence no hint for this line.
    for (char& c : stripped) c = static_cast<char>(c & 0x7F);
    // Both western charsets write the markers alike, 0xB0 as C2 B0. The added euro sign, absent
    // from ISO 8859-1, tells them apart.
    std::string western_1252 = to_utf8(header, text_charset::windows1252) + "\xE2\x82\xAC";
    struct case_ {
        const char* what;
        std::string line;
        const char* command;  // nullptr: no hint
        text_charset charset;
    };
    // The markers alone decide: E2 96 91 points to code page 437, C2 B0 to a western charset, =B0
    // in either case to quoted-printable, which names no charset and so keeps as_sent. A single C2
    // B0 is not enough, as it is also an ordinary degree sign.
    const case_ cases[] = {
        {"code page 437", to_utf8(header, text_charset::cp437), "iconv -f UTF-8 -t CP437", text_charset::cp437},
        {"ISO 8859-1", to_utf8(header, text_charset::latin1), "iconv -f UTF-8 -t ISO-8859-1", text_charset::latin1},
        {"Windows-1252, seen by its euro sign", western_1252, "iconv -f UTF-8 -t CP1252", text_charset::windows1252},
        {"quoted-printable", " go_XQ. 001 of 001 TEST.TXT 620 64 10 =B0=B1=B2*3", "xavro -x", text_charset::as_sent},
        {"quoted-printable, lower case", " go_XQ. =b0=b1=b2*", "xavro -x", text_charset::as_sent},
        {"bit 8 stripped", stripped, nullptr, text_charset::as_sent},
        {"ordinary text", "Hello, this is a mail", nullptr, text_charset::as_sent},
        {"a lone degree sign",
         "20 \xC2\xB0"
         "C",
         nullptr, text_charset::as_sent},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<conversion_hint> hint = guess_conversion(c.line);
        if (!c.command) {
            EXPECT_FALSE(hint.has_value());
            // Without a hint there is nothing to look into; reading the empty optional below would
            // be undefined.
            continue;
        }
        ASSERT_TRUE(hint.has_value());
        EXPECT_NE(std::strstr(hint->text, c.command), nullptr) << hint->text;
        EXPECT_EQ(hint->charset, c.charset);
        // The hint is a complete line with its own newline, so whoever prints it need not add one.
        EXPECT_EQ(hint->text[std::strlen(hint->text) - 1], '\n');
    }
}

}  // namespace
}  // namespace xavro

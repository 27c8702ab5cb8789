// Parts that crossed a mail gateway: converted to UTF-8 from the charset the
// gateway took them for, or carried quoted-printable or base64 in stored
// mail. Every set must decode to the very file that was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "charset/transcoding.h"
#include "e2e/apply_support.h"

namespace xavro::testing {
namespace {

std::string to_utf8(const std::string& bytes, text_charset charset) {
    std::string out(bytes.size() * 3, '\0');
    out.resize(convert_to_utf8(bytes, charset, out.data()));
    return out;
}

// A text file as a gateway passes it on: line by line, line ends kept.
std::string file_to_utf8(const std::string& text, text_charset charset) {
    std::vector<std::string> lines = split_crlf(text);
    for (std::string& line : lines) line = to_utf8(line, charset);
    return join_crlf(lines);
}

// A received line with one character (code point) replaced, or lost, at
// character index `at`.
std::string damage_character(const std::string& line, std::size_t at, bool lose) {
    std::size_t begin = 0;
    for (std::size_t seen = 0; begin < line.size(); ++seen) {
        std::size_t end = begin + 1;
        while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
        if (seen == at) {
            const std::string replacement = lose ? "" : line.substr(begin, end - begin) == "!" ? "#" : "!";
            return line.substr(0, begin) + replacement + line.substr(end);
        }
        begin = end;
    }
    return line;
}

struct gateway {
    text_charset charset;
    // Lines of each converted part that get one character changed (data
    // lines counted from the file's first line), and one lost.
    std::vector<std::size_t> changed_lines;
    std::vector<std::size_t> shortened_lines;
};

// A part as it arrives after the gateway: every line converted, some damaged.
std::string pass_gateway(const std::string& part, const gateway& way) {
    std::vector<std::string> lines = split_crlf(part);
    for (std::string& line : lines) line = to_utf8(line, way.charset);
    for (const std::size_t index : way.changed_lines)
        lines.at(index) = damage_character(lines.at(index), 20 + index, false);
    for (const std::size_t index : way.shortened_lines) lines.at(index) = damage_character(lines.at(index), 33, true);
    return join_crlf(lines);
}

struct conversion_case {
    const char* name;
    gateway way;
    std::vector<int> converted_parts;  // the others arrive as sent
};

void PrintTo(const conversion_case& c, std::ostream* out) { *out << c.name; }

class ConvertedSet : public ::testing::TestWithParam<conversion_case> {};

TEST_P(ConvertedSet, DecodesToTheFileSent) {
    const conversion_case& c = GetParam();
    transfer t(20000);  // three parts
    for (int part = 1; part <= 3; ++part) {
        const std::string name = "readme.p0" + std::to_string(part);
        const bool converted = std::find(c.converted_parts.begin(), c.converted_parts.end(), part) !=
                               c.converted_parts.end();
        write_file(t.receiver / name,
                   converted ? pass_gateway(read_file(t.sender / name), c.way) : read_file(t.sender / name));
    }
    const run_output run = run_xavro({"readme"}, t.receiver.path());
    ASSERT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    EXPECT_EQ(mtime_of(t.receiver / "readme.txt"), mtime_of(t.sender / "readme.txt"));
}

const gateway cp437{text_charset::cp437, {}, {}};
const gateway latin1{text_charset::latin1, {}, {}};
const gateway windows1252{text_charset::windows1252, {}, {}};

INSTANTIATE_TEST_SUITE_P(
    Gateways, ConvertedSet,
    ::testing::Values(conversion_case{"Cp437", cp437, {1, 2, 3}}, conversion_case{"Latin1", latin1, {1, 2, 3}},
                      conversion_case{"Windows1252", windows1252, {1, 2, 3}},
                      conversion_case{"Cp437SomeParts", cp437, {2}}, conversion_case{"Latin1SomeParts", latin1, {1, 3}},
                      // The header of every converted part, the extended-name line of the
                      // first, and data lines changed or shortened by one character.
                      conversion_case{"Cp437Damaged", {text_charset::cp437, {0, 5, 40}, {17}}, {1, 2, 3}},
                      conversion_case{"Latin1DamagedSomeParts", {text_charset::latin1, {0, 9, 44}, {3, 30}}, {2, 3}},
                      conversion_case{"Cp437DamagedSomeParts", {text_charset::cp437, {1, 64}, {}}, {1}}),
    [](const ::testing::TestParamInfo<conversion_case>& test) { return std::string(test.param.name); });

// The correction travels through the same gateway as the parts did; its
// protection line still holds for what the sender wrote.
TEST(ConvertedCorrection, RoundTripThroughAConvertedCorrectionFile) {
    for (const text_charset charset : {text_charset::cp437, text_charset::latin1}) {
        SCOPED_TRACE(charset_name(charset));
        transfer t(20000);
        const gateway way{charset, {}, {}};
        for (const char* part : {"readme.p01", "readme.p02", "readme.p03"})
            write_file(t.receiver / part, pass_gateway(read_file(t.sender / part), way));
        t.spoil_line("readme.p02", 7);
        t.spoil_line("readme.p03", 20);
        // Lost lines, not damaged ones: spoil_line works on the bytes as sent.
        std::vector<std::string> lines = split_crlf(read_file(t.receiver / "readme.p02"));
        lines.erase(lines.begin() + 30, lines.begin() + 33);
        write_file(t.receiver / "readme.p02", join_crlf(lines));

        const run_output decoded = run_xavro({"readme"}, t.receiver.path());
        ASSERT_EQ(decoded.exit_code, 11) << decoded.console;
        t.send_back("readme.err");
        ASSERT_EQ(run_xavro({"readme.err"}, t.sender.path()).exit_code, 0);
        write_file(t.receiver / "readme.cor", file_to_utf8(read_file(t.sender / "readme.cor"), charset));
        const run_output corrected = run_xavro({"readme.cor"}, t.receiver.path());
        EXPECT_EQ(corrected.exit_code, 0) << corrected.console;
        EXPECT_EQ(corrected.console.find("corrupted."), std::string::npos) << corrected.console;
        EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
    }
}

// ---- stored mail ------------------------------------------------------------

std::string quoted_printable(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\n";
            column = 0;
            ++i;
            continue;
        }
        std::string piece(1, static_cast<char>(c));
        if (c >= 0x80 || c == '=' || c < 0x20) piece = std::string("=") + hex[c >> 4] + hex[c & 15];
        if (column + piece.size() > 75) {
            out += "=\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out;
}

std::string base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[value >> 18 & 63];
        out += alphabet[value >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[value >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[value & 63] : '=';
        if ((i / 3 + 1) % 19 == 0) out += "\n";
    }
    return out + "\n";
}

std::string postmark(int minute) {
    return "From dl1abc@example.org Thu Jan  4 12:0" + std::to_string(minute) + ":00 2024\n";
}

// A part as a damaged radio path left it before it reached the mail: one
// byte changed in one data line and one lost in another.
std::string as_received(const std::string& part, bool damaged) {
    if (!damaged) return part;
    std::vector<std::string> lines = split_crlf(part);
    lines.at(5)[20] = lines.at(5)[20] == '!' ? '#' : '!';
    lines.at(9).erase(33, 1);
    return join_crlf(lines);
}

// Extracts the mail in `name` and decodes what came out of it: the parts as
// they were before the mail carried them, the file as it was sent.
void extract_and_decode(transfer& t, const std::string& name, bool damaged) {
    const run_output extracted = run_xavro({name, "-x"}, t.receiver.path());
    ASSERT_EQ(extracted.exit_code, 0) << extracted.console;
    for (const char* part : {"readme.p01", "readme.p02", "readme.p03"})
        EXPECT_EQ(read_file(t.receiver / part), as_received(read_file(t.sender / part), damaged)) << part;
    const run_output decoded = run_xavro({"readme"}, t.receiver.path());
    ASSERT_EQ(decoded.exit_code, 0) << decoded.console;
    EXPECT_EQ(read_file(t.receiver / "readme.txt"), t.original);
}

TEST(StoredMail, QuotedPrintablePartsInAnMbox) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged lines" : "as sent");
        transfer t(20000);
        std::string mbox;
        int minute = 0;
        for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) {
            std::string body = as_received(read_file(t.sender / part), damaged);
            // The second part was converted to UTF-8 before it was encoded
            // for mail: it comes out of the mail converted.
            if (minute == 1) body = file_to_utf8(body, text_charset::cp437);
            mbox += postmark(minute++) +
                    "From: dl1abc@example.org\nSubject: readme\nMIME-Version: 1.0\n"
                    "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n" +
                    quoted_printable(body) + "\n\n";
        }
        write_file(t.receiver / "mail.mbox", mbox);
        extract_and_decode(t, "mail.mbox", damaged);
    }
}

TEST(StoredMail, Base64PartsInAMultipartMessage) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged lines" : "as sent");
        transfer t(20000);
        std::string message =
            "From: dl1abc@example.org\nTo: dl2xyz@example.org\nSubject: readme\nMIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"cut here\"\n\nThis is a multipart message.\n"
            "--cut here\nContent-Type: text/plain\n\nThe parts follow.\n";
        for (const char* part : {"readme.p01", "readme.p02", "readme.p03"})
            message += std::string("--cut here\nContent-Type: application/octet-stream; name=\"") + part +
                       "\"\nContent-Transfer-Encoding: base64\n\n" +
                       base64(as_received(read_file(t.sender / part), damaged));
        message += "--cut here--\n";
        write_file(t.receiver / "message.eml", message);
        extract_and_decode(t, "message.eml", damaged);
    }
}

// A part saved from the mail without being decoded cannot be decoded; the
// message says what happened and what undoes it.
TEST(StoredMail, QuotedPrintablePartNamesTheExtractor) {
    transfer t(3000);  // one part
    write_file(t.receiver / "readme.xav", quoted_printable(read_file(t.sender / "readme.xav")));
    const run_output run = run_xavro({"readme"}, t.receiver.path());
    EXPECT_EQ(run.exit_code, 9) << run.console;
    EXPECT_NE(run.console.find("Bit 8 has been stripped! Can't decode.\nThe part is still quoted-printable "
                               "encoded, as mail carries it.\nExtract it from the stored mail with: xavro -x\n"),
              std::string::npos)
        << run.console;
}

}  // namespace
}  // namespace xavro::testing

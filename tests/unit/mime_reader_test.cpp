// Stored mail through the extractor's mail reader: body lines decoded,
// headers held back, and any other input passed on exactly as it came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/mime_reader.h"

namespace xavro {
namespace {

// The pieces the line reader gives for `text`: CR, LF and CR LF end a line
// with one LF, longer lines come in pieces of `max`.
std::vector<std::string> pieces_of(const std::string& text, std::size_t max = 80) {
    // An LF counts towards `max`, so a line of exactly 80 characters gives a full piece and then a
    // second piece holding only the LF.
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            c = '\n';
            // The CR has already become the line end, so the LF behind it is skipped; a CR may
            // also be the last byte, hence the bound test first.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
        piece += c;
        if (c == '\n' || piece.size() == max) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

struct reading {
    std::vector<std::string> lines;
    mail_kind kind;
    bool copied_after_start = false;  // a piece of plain input came back copied
};

// Feeds the pieces through one buffer, as the extractor's loop does, so that
// a line kept past its time shows.
reading read_through(const std::string& text, std::size_t max = 80) {
    mime_reader reader(max);
    reading result;
    std::vector<char> buffer(max + 1);
    std::string_view line;
    for (const std::string& piece : pieces_of(text, max)) {
        std::copy(piece.begin(), piece.end(), buffer.begin());
        buffer[piece.size()] = '\0';
        // Taken before feed(), because the piece that settles the input as plain may release lines
        // held until then, and those come from the reader's own storage. The address check
        // therefore starts with the next piece.
        const bool plain_before = reader.kind() == mail_kind::plain;
        reader.feed(buffer.data());
        while (reader.next(line)) {
            EXPECT_EQ(line.data()[line.size()], '\0');
            if (plain_before && line.data() != buffer.data()) result.copied_after_start = true;
            result.lines.emplace_back(line);
            // The line is already copied into the result, so the buffer can be spoiled. A later
            // line that still pointed here would come out as # characters or as another piece's
            // text and fail the comparison.
            std::fill(buffer.begin(), buffer.end(), '#');
            buffer[max] = '\0';
        }
    }
    // The reader may still hold an unfinished header block or a soft break. The `last=` case gets
    // its line only from this second drain.
    reader.finish();
    while (reader.next(line)) result.lines.emplace_back(line);
    result.kind = reader.kind();
    return result;
}

std::string base64(const std::string& bytes, std::size_t line_length = 76) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        // A short last group is filled with zero bytes, and only n + 1 of its four characters are
        // real: the single byte `a` gives v = 0x610000 and the text YQ==. The unsigned cast keeps
        // bytes such as 0xB0 from being sign-extended over the bytes before them.
        for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0);
        for (std::size_t k = 0; k < 4; ++k) flat += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    std::string out;
    // 76 characters hold 57 bytes, which the case of a CR LF split across two base64 lines relies
    // on.
    for (std::size_t i = 0; i < flat.size(); i += line_length) out += flat.substr(i, line_length) + "\r\n";
    return out;
}

using lines = std::vector<std::string>;

// A header line of a part as the extractor looks for it, and a data line
// with bytes that a mail program escapes.
const std::string start_line = " go_XQ. 001 of 001 TEST.TXT 100 128 10 \xB0\xB1\xB2*5 ab";
const std::string coded_line = std::string("!z/s") + std::string(40, '!') + "\x80\x92\xB0\xFC\xE1=*" +
                               std::string(17, '~');

TEST(mime_reader, plain_input_passes_unchanged) {
    // Lines held while the input could still be mail must come back in order. In the block broken
    // by a start line, substr(1) removes the leading blank; with it the line would count as a
    // folded continuation of the header above, and the block would go on to its empty line.
    const std::string cases[] = {
        "*** Connected to DB0ABC\r\nDB0ABC> r 1234\r\n" + start_line + "\r\n" + coded_line + "\r\n stop_XQ. test\r\n",
        // A mailbox listing shows header-like lines, but no MIME-Version.
        "From: DL1ABC @ DB0ABC\nTo: ALL\nSubject: test\n\n" + start_line + "\n",
        // "From " without the time and year of a postmark.
        "From DL1ABC @ DB0ABC\nTo: ALL\n\ntext\n",
        // MIME-Version, but the block is broken by a line of the session.
        "MIME-Version: 1.0\nDB0ABC> list\n\n" + start_line + "\n",
        // A header block that never ends, and one broken by a start line.
        "MIME-Version: 1.0\nContent-Transfer-Encoding: base64\nX: y",
        "MIME-Version: 1.0\nContent-Transfer-Encoding: base64\n" + start_line.substr(1) + ": x\n\n",
        // Long lines, lone CR line ends, a last line without a line end.
        std::string(200, 'x') + "\r" + coded_line + "\r\n=B0=B1 not decoded here",
        " go_XQ. begins the log\n--boundary\n",
        "",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        const reading r = read_through(text);
        EXPECT_EQ(r.lines, pieces_of(text));
        EXPECT_EQ(r.kind, mail_kind::plain);
        EXPECT_FALSE(r.copied_after_start);
    }
}

TEST(mime_reader, header_blocks_are_never_passed_on) {
    // X-Long is 158 characters long and arrives as pieces of 80 and 79 bytes. The second is just h
    // characters and an LF, and must count as the rest of the field, not as a line that breaks the
    // block.
    const std::string message =
        "Return-Path: <dl1abc@example.org>\r\n"
        "Received: from mail.example.org\r\n"
        "\tby box.example.net; Thu, 4 Jan 2024 12:00:00 +0000\r\n"
        "Subject: the file\r\n" +
        start_line +
        "\r\n"  // a folded subject quoting a start line
        "mime-version: 1.0\r\n"
        "X-Long: " +
        std::string(150, 'h') +
        "\r\n"
        "\r\n"
        "body one\r\n"
        "Subject: not a header here\r\n";
    const reading r = read_through(message);
    EXPECT_EQ(r.kind, mail_kind::message);
    EXPECT_EQ(r.lines, (lines{"body one\n", "Subject: not a header here\n"}));
}

TEST(mime_reader, quoted_printable_is_decoded_and_soft_breaks_join_lines) {
    const std::string head =
        "MIME-Version: 1.0\nContent-Type: text/plain; charset=ibm437\n"
        "Content-Transfer-Encoding: Quoted-Printable\n\n";
    struct case_ {
        const char* what;
        std::string body;
        lines expected;
    };
    // Blanks count by what follows them: `a b  ` loses its two before the line end, `d =` keeps
    // its one before the soft break. `one=0D=0Atwo=0D=0A` holds two escaped line ends and a real
    // one, hence the third, empty line. The joined 60 + 60 characters are cut again into 80 and
    // 40. After `last=` nothing is left to join, so the line is closed with an LF the input did
    // not have.
    const case_ cases[] = {
        {"a coded line broken in two",
         "!z/s" + std::string(40, '!') + "=80=92=B0=FC=E1=3D*~~=\r\n" + std::string(15, '~') + "\r\n",
         {coded_line + "\n"}},
        {"lower-case escapes", "=b0=b1=b2\n", {"\xB0\xB1\xB2\n"}},
        {"blanks at the end are dropped, escaped ones kept", "a b  \nc=20\nd =\ne\n", {"a b\n", "c \n", "d e\n"}},
        {"a soft break with blanks after it", "ab= \t\ncd\n", {"abcd\n"}},
        {"an = that escapes nothing", "a=Gb=\xB0 c=4\n", {"a=Gb=\xB0 c=4\n"}},
        {"escaped line ends", "one=0D=0Atwo=0D=0A\n", {"one\n", "two\n", "\n"}},
        {"a joined line longer than a line",
         std::string(60, 'a') + "=\n" + std::string(60, 'b') + "\n",
         {std::string(60, 'a') + std::string(20, 'b'), std::string(40, 'b') + "\n"}},
        {"a soft break at the very end", "last=", {"last\n"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_through(head + c.body).lines, c.expected);
    }
}

TEST(mime_reader, base64_attachment_in_multipart_mixed) {
    // These CR LF pairs lie inside the encoded bytes, so turning them into single LFs falls to the
    // decoder, not to pieces_of().
    const std::string file = start_line + "\r\n" + coded_line + "\r\n stop_XQ. test\r\n";
    // The boundary stands on a folded line, and its quoted blanks and parentheses belong to it,
    // while the parentheses after the closing quote do not. Only the second part names BASE64, so
    // the text part and the epilogue must come through undecoded.
    const std::string message =
        "From dl1abc@example.org Thu Jan  4 12:00:00 2024\n"
        "MIME-Version: 1.0\n"
        "content-type: Multipart/Mixed;\n"
        "  BOUNDARY=\"=_outer (not a comment)\" (a comment)\n"
        "\n"
        "This is a message in MIME format.\n"
        "--=_outer (not a comment)\n"
        "Content-Type: text/plain\n"
        "\n"
        "Here is the file.\n"
        "--=_outer (not a comment)\n"
        "Content-Type: application/octet-stream; name=\"test.xav\"\n"
        "Content-Transfer-Encoding: BASE64\n"
        "Content-Disposition: attachment; filename=\"test.xav\"\n"
        "\n" +
        base64(file) +
        "--=_outer (not a comment)--\n"
        "epilogue\n";
    const reading r = read_through(message);
    EXPECT_EQ(r.kind, mail_kind::mbox);
    EXPECT_EQ(r.lines, (lines{"This is a message in MIME format.\n", "Here is the file.\n", start_line + "\n",
                              coded_line + "\n", " stop_XQ. test\n", "epilogue\n"}));
}

TEST(mime_reader, nested_multiparts_and_an_attached_message) {
    // A soft break stands right before a delimiter, which still counts: the line is ended there,
    // not joined to it. The html part decodes to text without a line end and gets one when the
    // part ends. The attached message has its own header block, held back too, and its encoding
    // applies although it has no MIME-Version.
    const std::string message =
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=outer\n"
        "\n"
        "--outer\n"
        "Content-Type: multipart/alternative; boundary=\"inner\"\n"
        "\n"
        "--inner\n"
        "Content-Type: text/plain\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        "\n"
        "inner =C3=A4 text=\n"
        "--inner\n"
        "Content-Type: text/html\n"
        "Content-Transfer-Encoding: base64\n"
        "\n" +
        base64("<p>html</p>") +
        // The inner close delimiter is missing: the outer one ends both.
        "--outer\n"
        "Content-Type: message/rfc822\n"
        "\n"
        "From: someone@example.org\n"
        "Subject: forwarded\n"
        "Content-Type: text/plain\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        "\n"
        "forwarded=20body\n"
        "--outer--\n";
    EXPECT_EQ(read_through(message).lines, (lines{"inner \xC3\xA4 text\n", "<p>html</p>\n", "forwarded body\n"}));
}

TEST(mime_reader, mbox_of_two_messages) {
    // The first message has no MIME-Version; its postmark is enough for its headers to be held
    // back. The second postmark opens a new header block with its own encoding, and the empty line
    // before it is passed on as text.
    const std::string mbox =
        "From dl1abc@example.org Thu Jan  4 12:00:00 2024\n"
        "From: dl1abc@example.org\n"
        "Subject: first\n"
        "\n"
        "plain first message\n"
        ">From the quoted line\n"
        "\n"
        "From db0abc@example.net Fri Jan  5 08:30:00 2024\n"
        "From: db0abc@example.net\n"
        "MIME-Version: 1.0\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        "\n"
        "second =B0=B1\n"
        "From here on a line that only begins like a postmark\n";
    const reading r = read_through(mbox);
    EXPECT_EQ(r.kind, mail_kind::mbox);
    EXPECT_EQ(r.lines, (lines{"plain first message\n", ">From the quoted line\n", "\n", "second \xB0\xB1\n",
                              "From here on a line that only begins like a postmark\n"}));
}

TEST(mime_reader, decoded_text_is_cut_as_the_line_reader_cuts_a_file) {
    const std::string head = "MIME-Version: 1.0\nContent-Transfer-Encoding: base64\n\n";
    struct case_ {
        const char* what;
        std::string decoded;
        std::size_t max;
        lines expected;
    };
    // 56 characters and a CR fill one base64 line, so the LF opens the next one and the reader
    // must remember the CR, or an extra empty line would appear. In the first case `d` gets an LF
    // it did not have. With a maximum of 200 the 170 characters stay whole.
    const case_ cases[] = {
        {"CR, LF and CR LF", "a\rb\r\nc\nd", 80, {"a\n", "b\n", "c\n", "d\n"}},
        {"CR LF across two base64 lines", std::string(56, 'x') + "\r\nz\n", 80, {std::string(56, 'x') + "\n", "z\n"}},
        {"a long line in pieces",
         std::string(170, 'y') + "\n",
         80,
         {std::string(80, 'y'), std::string(80, 'y'), std::string(10, 'y') + "\n"}},
        {"a larger maximum", std::string(170, 'y') + "\n", 200, {std::string(170, 'y') + "\n"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_through(head + base64(c.decoded), c.max).lines, c.expected);
    }
    // Padding in the middle, characters outside the alphabet, a cut quantum.
    EXPECT_EQ(read_through(head + "YQ==Yg==\n*Yw\n").lines, (lines{"abc\n"}));
}

TEST(mime_reader, boundaries_where_mail_programs_put_them) {
    struct case_ {
        const char* what;
        std::string body;
        lines expected;
    };
    // `--bb` goes on after the delimiter with more than blanks, so it is text. In the last two
    // cases the body starts without an empty line: start_line begins with a blank but has no field
    // above to continue, and the go_XQ. line has no colon. The Content-Type line before it stays
    // held back, unlike at the start of the input, where a broken block is given back whole.
    const case_ cases[] = {
        {"close delimiter without a line end", "--b\n\npart\n--b--", {"part\n"}},
        {"blanks after a delimiter", "--b  \n\npart\n--b-- \t\n", {"part\n"}},
        {"a longer boundary is another one", "--b\n\npart\n--bb\n--b--\n", {"part\n", "--bb\n"}},
        {"a part without headers or empty line", "--b\n" + start_line + "\n--b--\n", {start_line + "\n"}},
        {"a line that is no header field begins the body",
         "--b\nContent-Type: text/plain\ngo_XQ. 001 of 001 TEST.TXT\n--b--\n",
         {"go_XQ. 001 of 001 TEST.TXT\n"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_through("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n" + c.body).lines,
                  c.expected);
    }
}

}  // namespace
}  // namespace xavro

// Targets for the readers that stand before the line checks: lines that a
// gateway converted to UTF-8, and stored mail. Neither touches a file, so no
// scratch directory is set up for them.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "charset/transcoding.h"
#include "charset/undo_conversion.h"
#include "extract/mime_reader.h"
#include "harness.h"
#include "targets_mime.h"

namespace xavro::fuzz {
namespace {

constexpr text_charset mapped_charsets[] = {text_charset::cp437, text_charset::latin1, text_charset::windows1252};

bool has_high_byte(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// A check that some forms of a line pass and others fail, steered by the
// input, the way a line's checks pass for one form only.
bool sum_passes(std::string_view text, std::uint8_t want) {
    unsigned sum = 0;
    for (const char c : text) sum += static_cast<unsigned char>(c);
    return (sum & 0x0F) == (want & 0x0F);
}

// The pieces the line reader gives: CR, LF and CR LF end a line with one LF,
// longer lines come in pieces of `max`.
std::vector<std::string> line_reader_pieces(std::string_view text, std::size_t max) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            c = '\n';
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

constexpr char multipart_head[] =
    "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
    "Content-Transfer-Encoding: quoted-printable\n\n";

}  // namespace

int run_transcoding(const std::uint8_t* data, std::size_t size) {
    const std::string line = as_string(data, size);
    std::vector<char> mapped(line.size() + 1), converted(3 * line.size() + 1), again(3 * line.size() + 1);
    for (const text_charset charset : mapped_charsets) {
        const std::optional<std::size_t> length = map_line_back(line, charset, mapped.data());
        if (length) {
            FUZZ_CHECK(*length <= line.size(), "%s: mapping back grew the line", charset_name(charset));
            FUZZ_CHECK(has_high_byte(line), "%s: an ASCII line mapped", charset_name(charset));
        }
        // Whatever a gateway makes of the bytes maps back to them.
        const std::size_t utf8 = convert_to_utf8(line, charset, converted.data());
        FUZZ_CHECK(utf8 <= 3 * line.size(), "%s: conversion overran", charset_name(charset));
        const std::string_view text(converted.data(), utf8);
        const std::optional<std::size_t> back = map_line_back(text, charset, again.data());
        if (has_high_byte(line)) {
            FUZZ_CHECK(back && std::string_view(again.data(), *back) == line, "%s: a converted line does not map back",
                       charset_name(charset));
        } else {
            FUZZ_CHECK(!back || std::string_view(again.data(), *back) == line, "%s: ASCII changed",
                       charset_name(charset));
        }
    }

    // The same line three times through one guess, under a check that the
    // input steers.
    charset_guess guess;
    const std::uint8_t want = size > 0 ? data[0] : 0;
    for (int round = 0; round < 3; ++round) {
        const charset_guess before = guess;
        const resolved_line r = resolve_line(guess, line, mapped.data(),
                                             [want](std::string_view t) { return sum_passes(t, want); });
        FUZZ_CHECK(!r.passed || sum_passes(r.text, want), "a line passed that fails its check");
        FUZZ_CHECK(r.text.size() <= line.size(), "the resolved line grew");
        if (before.settled && before.charset == text_charset::as_sent)
            FUZZ_CHECK(guess.settled && guess.charset == text_charset::as_sent, "a file read as sent changed charset");
        if (before.settled && before.charset == text_charset::cp437)
            FUZZ_CHECK(guess.charset == text_charset::cp437, "a code-page-437 file changed charset");
        if (before.settled) FUZZ_CHECK(guess.settled, "a settled guess came loose");
        if (r.passed && r.charset != text_charset::as_sent)
            FUZZ_CHECK(guess.settled && guess.charset == r.charset, "a mapped line passed without settling");
    }

    if (const std::optional<conversion_hint> hint = guess_conversion(line)) {
        const std::size_t length = std::strlen(hint->text);
        FUZZ_CHECK(length > 0 && hint->text[length - 1] == '\n', "a hint without its line end");
    }

    // The input as a file read through the undoer: what it does not map
    // back reaches the reader exactly in the pieces the line reader gave.
    conversion_undoer undoer;
    undoer.start_file();
    std::string pieces_text, forms_text;
    bool any_mapped = false;
    const auto take_forms = [&]() {
        char* form = nullptr;
        std::size_t length = 0;
        while (undoer.next(form, length)) {
            FUZZ_CHECK(length < conversion_undoer::form_room && form[length] == '\0', "a form overran its room");
            if (undoer.last_form_mapped()) any_mapped = true;
            forms_text.append(form, length);
        }
    };
    for (const std::string& piece : line_reader_pieces(line, conversion_undoer::piece_max)) {
        const std::size_t length = std::strlen(piece.c_str());
        pieces_text.append(piece.c_str(), length);
        if (undoer.add(piece.c_str(), length) == conversion_undoer::step::as_read)
            forms_text.append(piece.c_str(), length);
        take_forms();
    }
    if (undoer.finish() == conversion_undoer::step::ready) take_forms();
    if (!any_mapped) FUZZ_CHECK(forms_text == pieces_text, "an unconverted file reached the reader changed");
    return 0;
}

int run_mime_reader(const std::uint8_t* data, std::size_t size) {
    byte_reader fields(data, size);
    const std::uint8_t choice = fields.byte();
    const std::size_t max = choice & 0x80 ? 80 + (choice & 0x3F) : 80;
    std::string input = (choice & 0x40) ? multipart_head : "";
    input += as_string(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);

    const std::vector<std::string> pieces = line_reader_pieces(input, max);
    mime_reader reader(max);
    std::vector<std::string> lines;
    std::vector<char> buffer(max + 1);
    std::string_view line;
    const auto take = [&](bool plain_before) {
        while (reader.next(line)) {
            FUZZ_CHECK(line.size() <= max, "a line of %zu characters, the maximum is %zu", line.size(), max);
            FUZZ_CHECK(line.data()[line.size()] == '\0', "a line without its NUL");
            FUZZ_CHECK(!plain_before || line.data() == buffer.data(), "plain input came back copied");
            lines.emplace_back(line);
        }
    };
    for (const std::string& piece : pieces) {
        std::memcpy(buffer.data(), piece.data(), piece.size());
        buffer[piece.size()] = '\0';
        // The reader counts a piece by its NUL, as the extractor gives it.
        if (std::strlen(buffer.data()) != piece.size()) continue;
        const bool plain_before = reader.kind() == mail_kind::plain;
        reader.feed(buffer.data());
        take(plain_before);
    }
    reader.finish();
    take(false);

    std::size_t fed = 0, given = 0, pieces_fed = 0;
    std::vector<std::string> fed_pieces;
    for (const std::string& piece : pieces)
        if (piece.find('\0') == std::string::npos) {
            fed += piece.size();
            ++pieces_fed;
            fed_pieces.push_back(piece);
        }
    for (const std::string& l : lines) given += l.size();
    // Decoding only shrinks text; the end of each decoded body may add a line end.
    FUZZ_CHECK(given <= fed + pieces_fed, "%zu characters out of %zu", given, fed);
    // A line without its line end is a full piece, or the last of an input.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        FUZZ_CHECK(!lines[i].empty(), "an empty line");
        FUZZ_CHECK(i + 1 == lines.size() || lines[i].back() == '\n' || lines[i].size() == max,
                   "a short piece inside the text");
    }
    if (reader.kind() == mail_kind::plain) FUZZ_CHECK(lines == fed_pieces, "plain input changed");
    return 0;
}

}  // namespace xavro::fuzz

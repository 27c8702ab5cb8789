// Undoing a mail gateway's charset conversion of one line.
//
// Coded lines are bytes of code page 437, and half of their characters have
// bit 7 set. A gateway that takes them for text in some 8-bit charset and
// converts them to UTF-8 turns every such byte into two or three bytes: the
// line grows (a 69-character line to as much as about 200 bytes) and fails
// its checks. The conversion loses nothing, so mapping every code point back
// through the same charset gives the line as it was sent.
//
// Nothing here allocates; every function works on the caller's buffers and
// on a line of any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace xavro {

enum class text_charset : std::uint8_t {
    as_sent,      // the line as read, nothing undone
    cp437,        // the gateway read code page 437
    latin1,       // the gateway read ISO 8859-1
    windows1252,  // the gateway read Windows-1252
};

// A short lower-case name for messages: "as sent", "code page 437",
// "ISO 8859-1", "Windows-1252".
const char* charset_name(text_charset charset);

// Maps a line back to the bytes it had before a conversion from `charset`
// to UTF-8. `line` is the line as read, without its line end; `out` needs
// room for line.size() bytes (a line never grows by being mapped back) and
// must not overlap `line`.
//
// Returns the number of bytes written to `out`, or nothing when the line
// does not map:
// - it is no valid UTF-8 (a truncated or stray sequence, an overlong form, a
//   surrogate, a code point above U+10FFFF), or
// - it holds only ASCII, which no conversion changes, so there is nothing to
//   undo, or
// - one of its code points stands for no byte of `charset`.
// Under as_sent the line is copied as it is and always maps.
//
// What each charset takes back:
// - cp437: every byte's usual character, 0x01-0x1F and 0x7F as their
//   graphic characters (smileys, arrows, the house) as well as the control
//   characters themselves, since converters differ there; also the Greek
//   small beta for 0xE1 and the micro sign and Greek mu for 0xE6, which some
//   tables use.
// - latin1: every code point below U+0100 as that byte.
// - windows1252: the Windows-1252 characters; of U+0080-U+009F only the five
//   that stand for bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F,
//   0x90, 0x9D), which converters that do not fail on them pass through.
// A byte-order mark (U+FEFF) at the very start of the line is dropped: a
// converter may put one before its first line.
std::optional<std::size_t> map_line_back(std::string_view line, text_charset charset, char* out);

// The opposite direction, as a gateway converts: the bytes as UTF-8 under
// `charset`. For cp437 the bytes 0x01-0x1F and 0x7F become their graphic
// characters; for windows1252 the five undefined bytes become U+0081 and so
// on; under as_sent the bytes are copied. `out` needs room for
// 3 × bytes.size(). Returns the bytes written.
std::size_t convert_to_utf8(std::string_view bytes, text_charset charset, char* out);

// ---- one charset per file ----------------------------------------------------

// The conversion a file went through is a property of the file, not of a
// line: every line of it crossed the same gateway. The guess settles on the
// first line that passes the caller's checks and says something about the
// charset (a line with a byte above 0x7F, as read or mapped back), and from
// then on offers only what that answer allows:
//
// - Before it has settled, a line is tried as read, then mapped back through
//   cp437, latin1 and windows1252, in that order; the first that passes
//   settles the guess.
// - Settled on as_sent: the file arrived unconverted. A line that fails is
//   damaged, not converted, and is never mapped: every extra mapping tried
//   is one more chance for a damaged line to pass by accident and put wrong
//   bytes into the file.
// - Settled on cp437: a line is tried as read (an all-ASCII line converts to
//   itself) and under cp437, never under the other two.
// - Settled on latin1 or windows1252: both are tried. The two give the same
//   byte for every code point that both map, so they are one answer; which
//   one a file shows depends on which of its bytes 0x80-0x9F the first
//   lines happen to hold (a header line may have none, its data lines
//   nearly always do). The guess moves to the one that worked last.
//
// Settling on one line is only as safe as the caller's checks are strict:
// a wrong mapping of a header-type line passes its header check character
// alone once in 216 times, and would then shut out the right charset for the
// whole file. Check such lines with their line check as well, and data
// lines with their data check and line check.
//
// A line that fails is handed back for line repair in the form that has the
// best chance: mapped back under the settled charset when it maps (a
// damaged converted line is then a damaged coded line of the right length),
// as read otherwise.
struct charset_guess {
    text_charset charset = text_charset::as_sent;
    bool settled = false;
};

// What resolve_line gives back.
struct resolved_line {
    std::string_view text;                         // the line as read, or mapped back into the caller's buffer
    bool passed = false;                           // `text` passed the caller's checks
    text_charset charset = text_charset::as_sent;  // how `text` was obtained
};

// Resolves one line of a file through `guess`, updating it. `buffer` needs
// room for line.size() bytes and must not overlap `line`; `passes` is called
// as passes(std::string_view) → bool on each form of the line tried (the
// line as read first), and the first that passes is returned. When none
// passes, `text` is the form for line repair described above.
template <class Passes>
resolved_line resolve_line(charset_guess& guess, std::string_view line, char* buffer, Passes&& passes);

// ---- telling the user ------------------------------------------------------------

// What a line that failed in every form shows of the way it came, for the
// message that says a part cannot be decoded.
struct conversion_hint {
    // One or two complete lines for the user, ending in a line feed.
    const char* text;
    // The charset to undo, or as_sent when no command undoes what happened.
    text_charset charset;
};

// Looks for the marker characters of a header-type line (0xB0 0xB1) in the
// forms a conversion leaves of them: UTF-8 from code page 437 or from ISO
// 8859-1 / Windows-1252, or quoted-printable "=B0=B1". Returns the hint, or
// nothing when the line shows none of them (a line whose markers lost bit 8
// reads "01" there, and no command undoes that).
std::optional<conversion_hint> guess_conversion(std::string_view line);

// ---- implementation of the template ----------------------------------------------

namespace transcoding_detail {
bool has_high_byte(std::string_view line);
}  // namespace transcoding_detail

template <class Passes>
resolved_line resolve_line(charset_guess& guess, std::string_view line, char* buffer, Passes&& passes) {
    using transcoding_detail::has_high_byte;
    const auto settle = [&guess](text_charset charset) {
        guess.charset = charset;
        guess.settled = true;
    };
    if (passes(line)) {
        if (!guess.settled && has_high_byte(line)) settle(text_charset::as_sent);
        return {line, true, text_charset::as_sent};
    }
    if (guess.settled && guess.charset == text_charset::as_sent) return {line, false, text_charset::as_sent};

    // The charsets this file may still show, in the order they are tried.
    text_charset candidates[3];
    int count = 0;
    if (!guess.settled) {
        candidates[count++] = text_charset::cp437;
        candidates[count++] = text_charset::latin1;
        candidates[count++] = text_charset::windows1252;
    } else if (guess.charset == text_charset::cp437) {
        candidates[count++] = text_charset::cp437;
    } else {
        // The one that worked last first: it is what later lines most likely need.
        candidates[count++] = guess.charset;
        candidates[count++] = guess.charset == text_charset::latin1 ? text_charset::windows1252 : text_charset::latin1;
    }

    for (int i = 0; i < count; ++i) {
        const std::optional<std::size_t> length = map_line_back(line, candidates[i], buffer);
        if (!length) continue;
        const std::string_view mapped(buffer, *length);
        if (passes(mapped)) {
            settle(candidates[i]);
            return {mapped, true, candidates[i]};
        }
    }
    // Before the guess has settled nobody knows which mapped form is right.
    if (guess.settled) {
        for (int i = 0; i < count; ++i)
            if (const std::optional<std::size_t> length = map_line_back(line, candidates[i], buffer))
                return {std::string_view(buffer, *length), false, candidates[i]};
    }
    return {line, false, text_charset::as_sent};
}

}  // namespace xavro

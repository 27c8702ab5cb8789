// Reading the lines of a received file whatever charset conversion a mail
// gateway put them through.
//
// Every reader of coded text (the decoder, corrections, the extractor) takes
// its files in pieces of at most 80 characters, and so it always has. A line
// that a gateway converted to UTF-8 is up to three times as long, so the
// undoer gathers up to three pieces into the whole line, maps it back
// (transcoding.h) when that gives a sound coded line, and hands the reader
// either the line as it was sent or, when nothing was undone, the very
// pieces it would have read anyway. A file that arrived unconverted is read
// exactly as before: its lines pass straight through once its first coded
// line has shown that nothing was converted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "charset/transcoding.h"

namespace xavro {

// A coded line (data line or header-type line) checked as strictly as a
// charset guess needs: 69 characters, the line check, and the data check or
// the header check character. `text` without its line end.
bool coded_line_sound(std::string_view text);

class conversion_undoer {
public:
    // Pieces are the line reader's: at most this long, ending in a line feed
    // when they end a line.
    static constexpr std::size_t piece_max = 80;
    // A whole line gathered for undoing: three pieces, so that a line too
    // long for that still reaches the caller in the pieces it always did.
    static constexpr std::size_t gathered_max = 3 * piece_max;
    // The longest piece a reader may hand in: the decoder and the correction
    // job read lines whole up to this length, so that a coded line with a
    // mailbox's prompt glued before it arrives in one piece.
    static constexpr std::size_t longest_piece = 255;
    // Each handed-out line has room for this many characters and a NUL: three
    // of the longest pieces, and a line repair may grow a line to 71.
    static constexpr std::size_t form_room = 3 * longest_piece + 8;

    enum class step {
        as_read,  // take the piece as it is, nothing is held
        held,     // the piece is held: read on
        ready,    // the line is complete: take its forms with next()
    };

    // A new file: a new charset guess, nothing held.
    void start_file();

    // The next piece (NUL-terminated, `length` as strlen counts it). After
    // `ready`, take every form with next() before adding the next piece.
    step add(const char* piece, std::size_t length) {
        // A whole line of a file that arrived as sent goes straight on:
        // every line of a decoding passes here.
        if (held_ == 0 && at_line_start_ && length > 0 && piece[length - 1] == '\n' && guess_.settled &&
            guess_.charset == text_charset::as_sent) {
            mapped_ = false;
            whole_.clear();
            return step::as_read;
        }
        return add_piece(piece, length);
    }
    // Whether the next whole line would be taken as read, whatever it
    // holds: the file arrived as sent and nothing is held or waiting.
    bool passes_whole_lines() const {
        return held_ == 0 && at_line_start_ && next_form_ >= forms_ && guess_.settled &&
               guess_.charset == text_charset::as_sent;
    }
    // A whole line taken as read without add() (when passes_whole_lines()).
    void pass_whole_line() {
        mapped_ = false;
        whole_.clear();
    }
    // The input has ended: `ready` when a line was still being gathered.
    step finish();

    // The next form of the complete line, true while there is one: either
    // the line mapped back as it was sent (ending in a line feed when the
    // line did), or one of the pieces as read. The text is the undoer's and
    // may be changed in place (form_room); it lasts until the next call.
    bool next(char*& text, std::size_t& length) { return next_form_ < forms_ && next_form(text, length); }

    // Whether the last form handed out by next() was mapped back.
    bool last_form_mapped() const { return mapped_; }
    // The whole line, as read, that the forms last handed out by next() came
    // from; empty after a piece taken as read (that piece is a whole line).
    std::string_view last_line() const { return whole_; }

    // Whether a line is being gathered: every piece goes to add() until it
    // is complete.
    bool holding() const { return held_ > 0 && forms_ == 0; }

    const charset_guess& guess() const { return guess_; }
    // The caller has seen a line of the file pass as read (after a line
    // repair, say): the file arrived unconverted.
    void settle_as_sent();

private:
    step add_piece(const char* piece, std::size_t length);
    bool next_form(char*& text, std::size_t& length);
    void decide();

    charset_guess guess_;
    bool at_line_start_ = true;
    std::string whole_;               // the held pieces, one after another
    std::size_t piece_ends_[3] = {};  // where each held piece ends in whole_
    std::size_t held_ = 0;            // pieces held
    bool mappable_ = true;            // no piece held was cut short by a NUL
    bool undone_ = false;             // the line is handed out mapped
    std::size_t next_form_ = 0;
    std::size_t forms_ = 0;
    bool mapped_ = false;
    std::string mapped_text_;
    char form_[form_room];
};

}  // namespace xavro

// Reading stored mail the way the log extractor needs it: the lines of the
// bodies, decoded, and nothing of the headers.
//
// Users who receive parts by mail keep them as the mail program stores them:
// an mbox file of many messages, a single message, a maildir file. There a
// part may be a quoted-printable body, a base64 attachment, or one part of a
// multipart message, and every message has a header block of its own. The
// reader stands between the line reader and the search for start lines: it
// takes the input piece by piece as the line reader gives it and hands on
// the body text line by line, so that the extractor sees the lines of the
// files that the mail carries, as if the user had saved each one.
//
// What counts as mail is decided once, from the start of the input; anything
// else is passed on unchanged, piece for piece. The rule is strict so that a
// captured session (which may well show lines such as "From: DL1ABC" or
// "Subject: test" from a mailbox listing) is never altered:
//
// - mbox: the first line is a postmark: "From ", a sender word and a date
//   holding a time (hh:mm) and a four-digit year, as in
//   "From dl1abc@example.org Thu Jan  4 12:00:00 2024"; and the lines after it
//   up to the first empty line are all header fields.
// - single message or maildir file: the lines from the first one up to the
//   first empty line are all header fields, and one of them is MIME-Version
//   (what every mail program writes on a message with encoded bodies; a
//   message without it has nothing to decode, and passing it on unchanged
//   loses nothing).
// A header field is a name of 1 to 76 characters from "!" to "~" but ":",
// directly followed by ":", and may go on in lines that begin with a blank
// or a tab. The header block must end within 64 KiB and 1024 lines; the
// pieces read while deciding are held back and, when the input is no mail,
// passed on exactly as they came.
//
// In mail:
// - Header blocks (of messages, of the parts of multipart bodies, of messages
//   attached as message/rfc822) are never passed on. A line in a header
//   block that is no header field ends the block and is the first line of
//   the body.
// - Bodies with Content-Transfer-Encoding quoted-printable are decoded: =XX
//   escapes (either case), soft line breaks ("=" at the end of a line,
//   blanks after it allowed) join lines, blanks at the end of a line are
//   dropped as mail transport adds them. base64 bodies are decoded with
//   characters outside the alphabet ignored. Any other encoding passes as it
//   is.
// - Decoded text is cut into lines as the line reader cuts a file: CR, LF
//   and CR LF each end a line, which arrives ending in one LF, and a line
//   longer than `max_line` arrives in pieces of `max_line` characters. The
//   end of a decoded body ends its last line.
// - Multipart bodies are walked by their boundaries, nested up to 16 deep
//   (deeper ones are taken as one body); boundary lines are not passed on,
//   preambles and epilogues are passed as they are. Header names, media
//   types, encodings and parameter names are compared without regard to
//   case; a boundary may be quoted; comments in parentheses are skipped.
// - In an mbox file a postmark line after an empty line starts the next
//   message. Body lines quoted as ">From " stay as they are.
//
// Memory stays flat: apart from the held-back start, the reader keeps one
// header field (1 KiB), the boundaries, the line being decoded and the lines
// of one piece. Pieces of a plain input and of unencoded bodies are passed
// on without being copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xavro {

enum class mail_kind : std::uint8_t {
    undecided,  // still reading the start of the input
    plain,      // no mail: everything passes unchanged
    mbox,
    message,  // a single message or a maildir file
};

class mime_reader {
public:
    // `max_line`: the line reader's maximum, at least 80, so that a header
    // field's name and a boundary line always arrive in one piece.
    explicit mime_reader(std::size_t max_line = 80);

    // Hands over the next piece of the input as the line reader gives it: a
    // NUL-terminated text that ends in a line feed, or, without one, either
    // `max_line` characters of a longer line or the last text of the input.
    // An empty piece is no text. Take every line that next() has ready
    // before feeding the next piece.
    void feed(const char* piece) { feed(piece, std::strlen(piece)); }
    // The same with the piece's length, for a caller that knows it.
    void feed(const char* piece, std::size_t length) {
        // A plain input, and the lines of an unencoded body that can be no
        // boundary, no postmark and no empty line, cost no more than this.
        if (passed_ == nullptr && queue_next_ == queue_.size() && length > 1) {
            const char first = piece[0];
            const bool unencoded_body = kind_ != mail_kind::undecided && section_ == section::body &&
                                        body_encoding_ == transfer_encoding::identity && first != '-' && first != 'F' &&
                                        first != '\r';
            if (kind_ == mail_kind::plain || unencoded_body) {
                at_line_start_ = piece[length - 1] == '\n';
                previous_line_empty_ = false;
                passed_ = piece;
                passed_length_ = length;
                return;
            }
        }
        feed_piece(piece, length);
    }

    // Ends the input: a start still held back is passed on, a body still
    // being decoded is ended.
    void finish();

    // The next line for the caller, true while there is one. The line ends
    // in a line feed or is a piece as described above, and a NUL follows it.
    // It stays valid until the next call to feed(), finish() or next(); a
    // piece passed on unchanged is the caller's own text and lasts only as
    // long as the caller keeps it.
    bool next(std::string_view& line) {
        if (queue_next_ < queue_.size()) return next_queued(line);
        if (passed_ == nullptr) return false;
        line = std::string_view(passed_, passed_length_);
        passed_ = nullptr;
        return true;
    }

    mail_kind kind() const { return kind_; }

private:
    enum class section : std::uint8_t { headers, body };
    enum class transfer_encoding : std::uint8_t { identity, quoted_printable, base64 };
    enum class field_kind : std::uint8_t { none, other, content_type, transfer_encoding, mime_version };
    enum class header_line : std::uint8_t { field, continuation, end, not_a_header };

    // The headers of the entity being read and what they said.
    struct entity {
        bool multipart = false;
        bool attached_message = false;
        std::string boundary;
        transfer_encoding encoding = transfer_encoding::identity;
        bool mime_version = false;
        bool any_field = false;
    };

    void feed_piece(const char* piece, std::size_t length);
    bool next_queued(std::string_view& line);
    void sniff(const char* piece, std::size_t length, bool line_start, bool complete);
    void decide_plain();
    void mail_piece(const char* piece, std::size_t length, bool line_start, bool complete);
    header_line header_piece(const char* piece, std::size_t length, bool line_start);
    void close_field();
    void begin_body();
    void end_body();
    void start_entity();
    bool boundary_line(const char* piece, std::size_t length);

    void body_piece(const char* piece, std::size_t length, bool ends_line);
    void quoted_printable_piece(const char* piece, std::size_t length, bool ends_line);
    void quoted_printable_char(char c);
    void base64_piece(const char* piece, std::size_t length);

    void put(char c);
    void put_text(const char* text, std::size_t length);
    void complete_line();
    void pass(const char* piece, std::size_t length);
    void queue(const char* text, std::size_t length);

    std::size_t max_line_;
    mail_kind kind_ = mail_kind::undecided;
    section section_ = section::headers;
    bool at_line_start_ = true;
    bool previous_line_empty_ = false;
    bool postmark_ = false;

    // The start of the input while it is being decided on.
    std::string held_;
    std::vector<std::pair<std::size_t, std::size_t>> held_pieces_;

    entity entity_;
    field_kind field_ = field_kind::none;
    std::string field_value_;
    std::vector<std::string> boundaries_;
    transfer_encoding body_encoding_ = transfer_encoding::identity;

    // Quoted-printable: "=" seen (1) or "=" and one hex digit (2), and blanks
    // whose fate the rest of the line decides.
    int escape_state_ = 0;
    char escape_digit_ = 0;
    std::string blanks_;
    std::string blanks_after_escape_;
    // base64: bits of the quantum being read.
    std::uint32_t base64_bits_ = 0;
    int base64_count_ = 0;

    std::string line_;
    bool after_cr_ = false;

    const char* passed_ = nullptr;
    std::size_t passed_length_ = 0;
    std::string queue_text_;
    std::vector<std::pair<std::size_t, std::size_t>> queue_;
    std::size_t queue_next_ = 0;
};

}  // namespace xavro

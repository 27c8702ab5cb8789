// The mail reader in front of the extractor's search for start lines.
#include "extract/mime_reader.h"

#include <algorithm>
#include <cstring>

namespace xavro {
namespace {

// This limit and the next bound what sniff holds while the input is undecided; beyond either, the
// input counts as plain. The terminators added to the held pieces count too.
constexpr std::size_t max_held_bytes = std::size_t{64} * 1024;
constexpr std::size_t max_held_pieces = 1024;
constexpr std::size_t max_field_value = 1024;
constexpr std::size_t max_field_name = 76;
// A multipart nested deeper is not opened: its delimiters go unnoticed and its body is read like a
// single one.
constexpr std::size_t max_depth = 16;
constexpr std::size_t max_boundary = 200;
// Bounds the runs of blanks that quoted-printable decoding holds back until it knows what follows
// them.
constexpr std::size_t max_blanks = 256;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool starts_with(const char* piece, std::size_t length, std::string_view prefix) {
    return length >= prefix.size() && std::memcmp(piece, prefix.data(), prefix.size()) == 0;
}

// The line without its line end.
std::string_view line_text(const char* piece, std::size_t length) {
    // Removes one LF and then one CR. A CR at the end of a piece cut in mid-line goes too, which
    // matters to callers that handle such pieces.
    if (length > 0 && piece[length - 1] == '\n') --length;
    if (length > 0 && piece[length - 1] == '\r') --length;
    return {piece, length};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "From ", a sender, and a date with a time and a year: what mbox files put
// before each message. A line of a session that merely begins with "From "
// lacks the time and the year.
bool is_postmark(std::string_view line) {
    if (line.size() < 6 || line.compare(0, 5, "From ") != 0 || is_blank(line[5])) return false;
    bool time = false;
    bool year = false;
    // Starting at 5 keeps line[i - 1] within the line. "From someone Mon Jan 5 12:34:56 1998"
    // passes: "12:34" sets the time and "1998" the year.
    for (std::size_t i = 5; i < line.size(); ++i) {
        if (i + 4 < line.size() && is_digit(line[i]) && is_digit(line[i + 1]) && line[i + 2] == ':' &&
            is_digit(line[i + 3]) && is_digit(line[i + 4]))
            time = true;
        // A run is measured only from its first digit and must have exactly four, so the tail of
        // "20241" is no year.
        if (is_digit(line[i]) && !is_digit(line[i - 1])) {
            std::size_t run = 0;
            while (i + run < line.size() && is_digit(line[i + run])) ++run;
            if (run == 4) year = true;
        }
    }
    return time && year;
}

// The length of the field name before the ":", or 0 when the line does not
// begin with a header field.
std::size_t field_name_length(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && i <= max_field_name && line[i] != ':') {
        // Blanks and control characters are refused, so "Subject :" is no field. A name of 76
        // characters still passes, one of 77 does not.
        if (line[i] < '!' || line[i] > '~') return 0;
        ++i;
    }
    return i > 0 && i <= max_field_name && i < line.size() && line[i] == ':' ? i : 0;
}

// A header value without its comments, blanks folded as they come.
std::string without_comments(std::string_view value) {
    std::string out;
    int depth = 0;
    bool quoted = false;
    // Comments nest: "text/plain (a (b) c); x" becomes "text/plain ; x". Parentheses within quotes
    // are text, and a backslash shields the next character in quotes and comments alike, so an
    // escaped quote or parenthesis closes nothing. An unclosed comment swallows the rest.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            out += c;
            if (c == '\\' && i + 1 < value.size()) out += value[++i];
            else if (c == '"') quoted = false;
        } else if (depth > 0) {
            if (c == '\\') ++i;
            else if (c == '(') ++depth;
            else if (c == ')') --depth;
        } else if (c == '(') {
            ++depth;
        } else {
            if (c == '"') quoted = true;
            out += c;
        }
    }
    return out;
}

// The result points into `text`, so the string behind it must outlive the view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (is_blank(text.front()) || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct content_type {
    std::string type, subtype, boundary;
};

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one scan over the field; its steps share the cursor
content_type parse_content_type(std::string_view raw) {
    const std::string value = without_comments(raw);
    content_type result;
    std::size_t i = 0;
    const auto skip_blanks = [&] {
        while (i < value.size() && (is_blank(value[i]) || value[i] == '\r' || value[i] == '\n')) ++i;
    };
    // Reads from the cursor up to a stop character or a blank. A NUL in the value stops it too,
    // because strchr finds the terminator of `stops`.
    const auto token = [&](const char* stops) {
        std::string word;
        while (i < value.size() && !std::strchr(stops, value[i]) && !is_blank(value[i])) word += value[i++];
        return word;
    };
    skip_blanks();
    result.type = token("/;");
    skip_blanks();
    if (i < value.size() && value[i] == '/') {
        ++i;
        skip_blanks();
        result.subtype = token(";");
    }
    // Each round starts behind the next semicolon, so a parameter without "=" is skipped and the
    // loop still moves on. For `multipart/mixed; boundary="a;b"` the quoted value is read whole
    // and its closing quote passed, so the semicolon inside separates nothing.
    while (i < value.size()) {
        const std::size_t semicolon = value.find(';', i);
        if (semicolon == std::string::npos) break;
        i = semicolon + 1;
        skip_blanks();
        const std::string name = token("=;");
        skip_blanks();
        if (i >= value.size() || value[i] != '=') continue;
        ++i;
        skip_blanks();
        std::string parameter;
        if (i < value.size() && value[i] == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                parameter += value[i];
            }
            if (i < value.size()) ++i;
        } else {
            parameter = token(";");
        }
        // The first boundary that is not empty wins; later ones are ignored.
        if (same_word(name, "boundary") && result.boundary.empty()) result.boundary = parameter;
    }
    return result;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Lines are cut at 80 characters or more, whatever is asked for. line_ is completed as soon as it
// reaches max_line_, so the reserved room suffices.
mime_reader::mime_reader(std::size_t max_line) : max_line_(max_line < 80 ? 80 : max_line) {
    line_.reserve(max_line_ + 1);
    field_value_.reserve(max_field_value);
}

// ---- the caller's side ---------------------------------------------------------

void mime_reader::feed_piece(const char* piece, std::size_t length) {
    // The queue is emptied only once everything in it was handed out; otherwise new lines join
    // behind the old. Views from next_queued point into queue_text_, so they hold only until the
    // next call that feeds or finishes.
    if (queue_next_ == queue_.size()) {
        queue_.clear();
        queue_text_.clear();
        queue_next_ = 0;
    }
    if (length == 0) return;
    const bool line_start = at_line_start_;
    // The line reader gives a piece without a line end only when the line is
    // longer than its maximum or the input ends there.
    const bool complete = piece[length - 1] == '\n' || length < max_line_;
    // Must follow the copy into line_start, which tells whether this piece, not the next one,
    // begins a line.
    at_line_start_ = piece[length - 1] == '\n';
    switch (kind_) {
    case mail_kind::plain:
        pass(piece, length);
        break;
    case mail_kind::undecided:
        sniff(piece, length, line_start, complete);
        break;
    case mail_kind::mbox:
    case mail_kind::message:
        mail_piece(piece, length, line_start, complete);
        break;
    }
}

// Brings out what is still held at the end of the input: the undecided pieces as plain text, or
// the unfinished last line of a decoded body. The caller has to fetch queued lines afterwards as
// well.
void mime_reader::finish() {
    if (queue_next_ == queue_.size()) {
        queue_.clear();
        queue_text_.clear();
        queue_next_ = 0;
    }
    if (kind_ == mail_kind::undecided) decide_plain();
    else if (kind_ != mail_kind::plain && section_ == section::body) end_body();
}

// Precondition: the queue has a line left, since nothing is checked here. A NUL stands right
// behind each line, outside its length, so line.data() also serves as a C string.
bool mime_reader::next_queued(std::string_view& line) {
    const auto [offset, length] = queue_[queue_next_++];
    line = std::string_view(queue_text_.data() + offset, length);
    return true;
}

// Hands on the caller's own memory without a copy, but only if nothing else waits. Otherwise the
// piece is queued behind the waiting lines. A passed pointer is good only as long as the caller
// keeps the piece unchanged.
void mime_reader::pass(const char* piece, std::size_t length) {
    if (passed_ == nullptr && queue_next_ == queue_.size()) {
        passed_ = piece;
        passed_length_ = length;
    } else {
        queue(piece, length);
    }
}

void mime_reader::queue(const char* text, std::size_t length) {
    if (passed_) {
        // Lines stay in their order: what was passed goes first.
        const char* earlier = passed_;
        // Cleared before the recursive call, which would otherwise enter this branch again without
        // end.
        passed_ = nullptr;
        queue(earlier, passed_length_);
    }
    // Offsets are stored rather than pointers because appending may move queue_text_.
    queue_.emplace_back(queue_text_.size(), length);
    queue_text_.append(text, length);
    queue_text_ += '\0';
}

// ---- deciding what the input is --------------------------------------------------

void mime_reader::sniff(const char* piece, std::size_t length, bool line_start, bool complete) {
    // The piece is held before anything is judged, so decide_plain can replay all of the input,
    // this piece included.
    held_pieces_.emplace_back(held_.size(), length);
    held_.append(piece, length);
    held_ += '\0';
    if (held_.size() > max_held_bytes || held_pieces_.size() > max_held_pieces) return decide_plain();

    if (held_pieces_.size() == 1) {
        if (complete && is_postmark(line_text(piece, length))) {
            postmark_ = true;
            return;
        }
        // A cut first line cannot be judged as a postmark, so it settles the matter as plain.
        if (!complete && starts_with(piece, length, "From ")) return decide_plain();
    }
    switch (header_piece(piece, length, line_start)) {
    case header_line::field:
    case header_line::continuation:
        return;
    case header_line::not_a_header:
        return decide_plain();
    case header_line::end:
        break;
    }
    // The empty line has closed the last field by now, so a MIME-Version in last place counts. An
    // input that begins with an empty line has no field and is plain. Without a postmark, header
    // fields alone are not enough.
    if (!entity_.any_field || (!postmark_ && !entity_.mime_version)) return decide_plain();
    kind_ = postmark_ ? mail_kind::mbox : mail_kind::message;
    // The header block of a mail is dropped here and never reaches the extractor.
    held_.clear();
    held_.shrink_to_fit();
    held_pieces_.clear();
    held_pieces_.shrink_to_fit();
    begin_body();
}

// Replays the held pieces in order and with their original cuts. From then on feed_piece passes
// each piece on untouched.
void mime_reader::decide_plain() {
    kind_ = mail_kind::plain;
    for (const auto& [offset, length] : held_pieces_) queue(held_.data() + offset, length);
    held_.clear();
    held_pieces_.clear();
    entity_ = entity{};
    field_ = field_kind::none;
}

// ---- header blocks -----------------------------------------------------------------

mime_reader::header_line mime_reader::header_piece(const char* piece, std::size_t length, bool line_start) {
    // Callers hand over pieces while a header block is open, and the result tells them whether it
    // goes on. Values are gathered piece by piece in field_value_ and interpreted by close_field
    // only when the next field or the end of the block shows that they are whole.
    if (!line_start) {
        // The rest of a long field line.
        if (field_ != field_kind::none && field_ != field_kind::other) {
            const std::string_view rest = line_text(piece, length);
            // The count becomes 0 once the value is full; the min keeps the unsigned subtraction
            // from wrapping.
            field_value_.append(rest.substr(0, max_field_value - std::min(max_field_value, field_value_.size())));
        }
        return header_line::continuation;
    }
    const std::string_view line = line_text(piece, length);
    // The line end is required, so only a truly empty line ends the block. A line of blanks alone
    // is a continuation.
    if (line.empty() && piece[length - 1] == '\n') {
        close_field();
        return header_line::end;
    }
    // The leading blank stays in the value while the line end is left out, so the words of a
    // folded field remain apart.
    if (is_blank(piece[0])) {
        if (!entity_.any_field) return header_line::not_a_header;
        if (field_ != field_kind::other && field_value_.size() < max_field_value)
            field_value_.append(line.substr(0, max_field_value - field_value_.size()));
        return header_line::continuation;
    }
    const std::size_t name_length = field_name_length(line);
    if (name_length == 0) return header_line::not_a_header;
    // The previous field must be interpreted before field_ and field_value_ are reused for the new
    // one.
    close_field();
    entity_.any_field = true;
    const std::string_view name = line.substr(0, name_length);
    if (same_word(name, "Content-Type")) field_ = field_kind::content_type;
    else if (same_word(name, "Content-Transfer-Encoding")) field_ = field_kind::transfer_encoding;
    else if (same_word(name, "MIME-Version")) field_ = field_kind::mime_version;
    else field_ = field_kind::other;
    if (field_ != field_kind::other) field_value_.assign(line.substr(name_length + 1, max_field_value));
    return header_line::field;
}

void mime_reader::close_field() {
    switch (field_) {
    case field_kind::content_type: {
        const content_type type = parse_content_type(field_value_);
        // A multipart without a usable boundary is treated as a single body, since its parts could
        // not be told apart.
        entity_.multipart = same_word(type.type, "multipart") && !type.boundary.empty() &&
                            type.boundary.size() <= max_boundary;
        entity_.boundary = entity_.multipart ? type.boundary : std::string();
        entity_.attached_message = same_word(type.type, "message") &&
                                   (same_word(type.subtype, "rfc822") || same_word(type.subtype, "global"));
        break;
    }
    case field_kind::transfer_encoding: {
        // This string has to stay alive while `word`, a view into it, is compared.
        const std::string value = without_comments(field_value_);
        const std::string_view word = trimmed(value);
        // Any other word, such as "7bit" or "8bit", means the body is passed on undecoded.
        entity_.encoding = same_word(word, "quoted-printable") ? transfer_encoding::quoted_printable
                           : same_word(word, "base64")         ? transfer_encoding::base64
                                                               : transfer_encoding::identity;
        break;
    }
    case field_kind::mime_version:
        entity_.mime_version = true;
        break;
    case field_kind::none:
    case field_kind::other:
        break;
    }
    // Leaves no field open, so a second call does nothing. That happens when header_piece closes
    // the field at the empty line and begin_body closes again.
    field_ = field_kind::none;
    field_value_.clear();
}

// Leaves boundaries_ alone: the multiparts around the new entity stay open, and their delimiters
// still end it.
void mime_reader::start_entity() {
    entity_ = entity{};
    field_ = field_kind::none;
    field_value_.clear();
    section_ = section::headers;
}

// Called when a header block ends, by an empty line or by a line that is no field. In the second
// case the last field is still open, hence the close_field first.
void mime_reader::begin_body() {
    close_field();
    section_ = section::body;
    body_encoding_ = transfer_encoding::identity;
    if (entity_.multipart && boundaries_.size() < max_depth) {
        boundaries_.push_back(entity_.boundary);
        return;  // the preamble, as it is
    }
    // An encoded attached message does not take this way: its header block is readable only after
    // decoding, so it comes out as body text.
    if (entity_.attached_message && entity_.encoding == transfer_encoding::identity) {
        start_entity();  // the attached message's own header block
        return;
    }
    body_encoding_ = entity_.encoding;
}

// Flushes the decoders and resets their state, so nothing leaks into the next body. The leftovers
// must go through put before line_ is completed, or they would end up in a later line. After an
// identity body there is nothing to flush.
void mime_reader::end_body() {
    // A "=" at the very end is a soft break into nothing.
    if (escape_state_ == 2) {
        put('=');
        put(escape_digit_);
    }
    escape_state_ = 0;
    blanks_.clear();
    blanks_after_escape_.clear();
    // Two characters hold 12 bits, enough for one byte; three hold 18, enough for two. "QUI" gives
    // 66824: shifted by 10 it is 65, "A", and by 2 its low byte is 66, "B". A single character
    // makes no byte and is dropped.
    if (base64_count_ >= 2) {
        put(static_cast<char>(base64_bits_ >> (6 * base64_count_ - 8)));
        if (base64_count_ == 3) put(static_cast<char>(base64_bits_ >> 2));
    }
    base64_bits_ = 0;
    base64_count_ = 0;
    if (!line_.empty()) {
        // The last line gets a line end, so whatever follows the body starts a line of its own.
        if (line_.back() != '\n') line_ += '\n';
        complete_line();
    }
    after_cr_ = false;
    body_encoding_ = transfer_encoding::identity;
}

// ---- mail ------------------------------------------------------------------------

void mime_reader::mail_piece(const char* piece, std::size_t length, bool line_start, bool complete) {
    const bool empty_line = line_start && line_text(piece, length).empty() && piece[length - 1] == '\n';
    // Saved before this piece overwrites it: a postmark counts only right after an empty line, so
    // similar text within a paragraph does not split the mbox.
    const bool after_empty = previous_line_empty_;
    previous_line_empty_ = empty_line;

    if (line_start && complete && kind_ == mail_kind::mbox && after_empty && is_postmark(line_text(piece, length))) {
        if (section_ == section::body) end_body();
        // Multiparts left open by the last message must not claim delimiters in the next one.
        boundaries_.clear();
        start_entity();
        return;
    }
    // A line that is no header field ends the block and begins the body;
    // for an attached message that body is a header block again.
    while (section_ == section::headers) {
        // The same piece may be looked at twice. If begin_body enters an attached message,
        // section_ is headers again and the piece is tried as its first field. If that fails too,
        // the fresh entity is no attached message, so the body begins and the loop ends.
        const header_line kind = header_piece(piece, length, line_start);
        if (kind == header_line::field || kind == header_line::continuation) return;
        begin_body();
        if (kind == header_line::end) return;
    }
    // Reached in a body only, also when a delimiter has just cut a header block short.
    if (line_start && complete && !boundaries_.empty() && starts_with(piece, length, "--") &&
        boundary_line(piece, length))
        return;
    body_piece(piece, length, piece[length - 1] == '\n');
}

// A delimiter of one of the open multiparts (the innermost first): ends the
// body being read; a closing one ends its multipart as well.
bool mime_reader::boundary_line(const char* piece, std::size_t length) {
    const std::string_view line = line_text(piece, length);
    for (std::size_t level = boundaries_.size(); level-- > 0;) {
        const std::string& boundary = boundaries_[level];
        if (line.size() < 2 + boundary.size() || line.compare(2, boundary.size(), boundary) != 0) continue;
        std::string_view rest = line.substr(2 + boundary.size());
        const bool closing = rest.size() >= 2 && rest.compare(0, 2, "--") == 0;
        if (closing) rest.remove_prefix(2);
        // Only blanks may follow. With the boundary "ab", the line "--abc" leaves "c" and is no
        // delimiter, though one further out may still match.
        if (!trimmed(rest).empty()) continue;
        if (section_ == section::body) end_body();
        // With "A" and "B" open, "--A" drops "B" and keeps "A" for the next part, while "--A--"
        // drops both. An outer delimiter thus ends inner multiparts that were never closed.
        boundaries_.resize(closing ? level : level + 1);
        if (closing) {
            // The epilogue, as it is, until a delimiter further out.
            entity_ = entity{};
            section_ = section::body;
            body_encoding_ = transfer_encoding::identity;
        } else {
            start_entity();
        }
        return true;
    }
    return false;
}

void mime_reader::body_piece(const char* piece, std::size_t length, bool ends_line) {
    switch (body_encoding_) {
    case transfer_encoding::identity:
        pass(piece, length);
        break;
    case transfer_encoding::quoted_printable:
        quoted_printable_piece(piece, length, ends_line);
        break;
    case transfer_encoding::base64:
        base64_piece(piece, length);
        break;
    }
}

// ---- decoding ------------------------------------------------------------------------

void mime_reader::quoted_printable_piece(const char* piece, std::size_t length, bool ends_line) {
    // A piece cut in mid-line is taken whole, because line_text would drop a CR at the cut.
    const std::size_t text_length = ends_line ? line_text(piece, length).size() : length;
    for (std::size_t i = 0; i < text_length;) {
        // An escape may have begun in the previous piece, so it is finished character by character
        // before whole runs are copied.
        if (escape_state_ != 0) {
            quoted_printable_char(piece[i++]);
            continue;
        }
        // Up to the next "=" the text stands for itself, blanks included,
        // except blanks at the end of the text, whose fate the rest of the
        // line decides.
        std::size_t end = i;
        while (end < text_length && piece[end] != '=' && piece[end] != '\r' && piece[end] != '\n') ++end;
        if (end == i) {
            quoted_printable_char(piece[i++]);
            continue;
        }
        std::size_t kept = end;
        if (end == text_length)
            while (kept > i && is_blank(piece[kept - 1])) --kept;
        if (kept > i) {
            // Blanks held from an earlier piece turn out to stand before text, so they are written
            // first.
            put_text(blanks_.data(), blanks_.size());
            blanks_.clear();
            put_text(piece + i, kept - i);
        }
        for (std::size_t k = kept; k < end; ++k) quoted_printable_char(piece[k]);
        i = end;
    }
    if (!ends_line) return;
    // No line end is written, and blanks between the "=" and the line end are dropped.
    if (escape_state_ == 1) {
        // A soft line break: the next line goes on with this one.
        escape_state_ = 0;
        blanks_after_escape_.clear();
        return;
    }
    if (escape_state_ == 2) {
        put('=');
        put(escape_digit_);
        escape_state_ = 0;
    }
    // These blanks stood at the end of the line and are discarded; a blank written as "=20" went
    // straight to put and survives.
    blanks_.clear();  // added on the way
    put('\n');
}

void mime_reader::quoted_printable_char(char c) {
    // escape_state_ is 0 in plain text, 1 after "=" and 2 after "=" and one hex digit. A failed
    // escape is written as text and the current character is then handled afresh, so "==41" gives
    // "=A".
    if (escape_state_ == 1) {
        if (blanks_after_escape_.empty() && hex_value(c) >= 0) {
            escape_digit_ = c;
            escape_state_ = 2;
            return;
        }
        // Blanks after "=" may still belong to a soft line break, so they are kept until the line
        // ends or other text follows.
        if (is_blank(c) && blanks_after_escape_.size() < max_blanks) {
            blanks_after_escape_ += c;
            return;
        }
        // No escape after all: the "=" is text.
        put('=');
        for (const char blank : blanks_after_escape_) put(blank);
        blanks_after_escape_.clear();
        escape_state_ = 0;
    } else if (escape_state_ == 2) {
        escape_state_ = 0;
        if (hex_value(c) >= 0) {
            // For "=41" this is 4 * 16 + 1 = 65, "A". The result goes through put, so an encoded
            // line end splits the line like a plain one.
            put(static_cast<char>(hex_value(escape_digit_) * 16 + hex_value(c)));
            return;
        }
        put('=');
        put(escape_digit_);
    }
    if (is_blank(c)) {
        // A longer run is written out in portions to bound the memory, even if it later proves to
        // stand at the end of the line.
        if (blanks_.size() >= max_blanks) {
            for (const char blank : blanks_) put(blank);
            blanks_.clear();
        }
        blanks_ += c;
        return;
    }
    // Writing the blanks before an escape starts keeps them ahead of the decoded character.
    for (const char blank : blanks_) put(blank);
    blanks_.clear();
    if (c == '=') escape_state_ = 1;
    else put(c);
}

// The bits gathered so far persist between calls, so a group of four may be spread over lines and
// pieces.
void mime_reader::base64_piece(const char* piece, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = piece[i];
        if (c == '=') {
            // Padding ends the quantum; what it completes is written.
            if (base64_count_ >= 2) {
                put(static_cast<char>(base64_bits_ >> (6 * base64_count_ - 8)));
                if (base64_count_ == 3) put(static_cast<char>(base64_bits_ >> 2));
            }
            base64_bits_ = 0;
            base64_count_ = 0;
            continue;
        }
        const int value = base64_value(c);
        // Line ends and other foreign characters are skipped without disturbing the group.
        if (value < 0) continue;
        base64_bits_ = (base64_bits_ << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
        if (++base64_count_ == 4) {
            // Four values of 6 bits make three bytes: "QUJD" is 16, 20, 9, 3 and gives "ABC". Each
            // cast keeps the low 8 bits.
            put(static_cast<char>(base64_bits_ >> 16));
            put(static_cast<char>(base64_bits_ >> 8));
            put(static_cast<char>(base64_bits_));
            base64_bits_ = 0;
            base64_count_ = 0;
        }
    }
}

// ---- decoded text into lines ----------------------------------------------------------

void mime_reader::put(char c) {
    // CR, LF and CR LF each become one line end. The CR completes the line at once, and after_cr_
    // makes the LF behind it vanish, even if it comes with the next piece.
    if (c == '\n' && after_cr_) {
        after_cr_ = false;  // the second half of CR LF
        return;
    }
    after_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
        line_ += '\n';
        complete_line();
        return;
    }
    line_ += c;
    // An overlong line is handed out in portions without a line end, as the line reader does with
    // its own.
    if (line_.size() >= max_line_) complete_line();
}

// Text without line ends.
void mime_reader::put_text(const char* text, std::size_t length) {
    after_cr_ = false;
    while (length > 0) {
        // There is always room, since a full line_ is completed at once; so each round makes
        // progress.
        const std::size_t room = max_line_ - line_.size();
        const std::size_t taken = length < room ? length : room;
        line_.append(text, taken);
        text += taken;
        length -= taken;
        if (line_.size() >= max_line_) complete_line();
    }
}

// Decoded lines are queued, not passed: line_ is reused for the next one, so a pointer into it
// would not last.
void mime_reader::complete_line() {
    queue(line_.data(), line_.size());
    line_.clear();
}

}  // namespace xavro

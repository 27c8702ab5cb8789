// Gathering the pieces of a received line and undoing a gateway's charset
// conversion of it.
#include "charset/undo_conversion.h"

#include <cstring>

#include "code/code.h"

namespace xavro {
namespace {

bool ends_line(const char* piece, std::size_t length) { return length > 0 && piece[length - 1] == '\n'; }

// The charsets whose mapped form a damaged header-type line may be repaired
// in before the file has shown which one it went through, in the order the
// guess tries them.
constexpr text_charset repair_candidates[] = {text_charset::cp437, text_charset::latin1, text_charset::windows1252};

}  // namespace

bool coded_line_sound(std::string_view text) {
    if (text.size() != static_cast<std::size_t>(line_chars)) return false;
    char line[line_chars + 1];
    std::memcpy(line, text.data(), text.size());
    line[line_chars] = '\0';
    if (std::memchr(line, '\0', line_chars)) return false;
    if (compute_line_check(line) != unpack_line_check(line)) return false;
    return compute_data_check(line) == unpack_trailer(line).data_check || header_check_holds(line);
}

void conversion_undoer::start_file() {
    guess_ = charset_guess{};
    at_line_start_ = true;
    whole_.clear();
    held_ = 0;
    mappable_ = true;
    forms_ = next_form_ = 0;
    mapped_ = false;
}

void conversion_undoer::settle_as_sent() {
    guess_.charset = text_charset::as_sent;
    guess_.settled = true;
}

conversion_undoer::step conversion_undoer::add_piece(const char* piece, std::size_t length) {
    const bool ends = ends_line(piece, length);
    if (held_ == 0) {
        // A file that arrived as sent, and every line of plain text, pass
        // here without being copied.
        const bool nothing_to_undo = (guess_.settled && guess_.charset == text_charset::as_sent) ||
                                     !transcoding_detail::has_high_byte(std::string_view(piece, length));
        if (length == 0 || !at_line_start_ || (ends && nothing_to_undo)) {
            if (length > 0) at_line_start_ = ends;
            mapped_ = false;
            whole_.clear();
            return step::as_read;
        }
        whole_.clear();
        mappable_ = true;
    }
    if (length == 0) mappable_ = false;
    whole_.append(piece, length);
    piece_ends_[held_++] = whole_.size();
    // A piece short of the limit without a line end is the file's last
    // text, or was cut short by a NUL byte: the line goes no further.
    if (ends || held_ == 3 || length < piece_max) {
        at_line_start_ = ends;
        decide();
        return step::ready;
    }
    return step::held;
}

conversion_undoer::step conversion_undoer::finish() {
    if (held_ == 0) return step::as_read;
    at_line_start_ = true;
    decide();
    return step::ready;
}

void conversion_undoer::decide() {
    next_form_ = 0;
    forms_ = held_;
    undone_ = false;
    const bool has_line_end = !whole_.empty() && whole_.back() == '\n';
    const std::string_view text(whole_.data(), whole_.size() - (has_line_end ? 1 : 0));
    if (!mappable_ || (guess_.settled && guess_.charset == text_charset::as_sent) ||
        !transcoding_detail::has_high_byte(text))
        return;

    char buffer[form_room];
    const resolved_line resolved = resolve_line(guess_, text, buffer, coded_line_sound);
    if (resolved.charset != text_charset::as_sent) {
        mapped_text_.assign(resolved.text);
    } else if (!guess_.settled && !resolved.passed && text.size() < form_room - 2) {
        // The first coded line of a file, its header, may be damaged as
        // well as converted: a repair in the right charset settles the file.
        bool repaired = false;
        for (const text_charset charset : repair_candidates) {
            const std::optional<std::size_t> length = map_line_back(text, charset, buffer);
            if (!length || *length + 1 > static_cast<std::size_t>(line_chars) + 2) continue;
            buffer[*length] = '\n';
            buffer[*length + 1] = '\0';
            if (!repair_line(buffer, repair_mode::header)) continue;
            guess_.charset = charset;
            guess_.settled = true;
            mapped_text_.assign(buffer, static_cast<std::size_t>(line_chars));
            repaired = true;
            break;
        }
        if (!repaired) return;
    } else {
        return;
    }
    if (has_line_end) mapped_text_.push_back('\n');
    undone_ = true;
    forms_ = 1;
}

bool conversion_undoer::next_form(char*& text, std::size_t& length) {
    if (undone_) {
        length = mapped_text_.size();
        std::memcpy(form_, mapped_text_.data(), length);
        mapped_ = true;
    } else {
        const std::size_t from = next_form_ == 0 ? 0 : piece_ends_[next_form_ - 1];
        length = piece_ends_[next_form_] - from;
        std::memcpy(form_, whole_.data() + from, length);
        mapped_ = false;
    }
    form_[length] = '\0';
    ++next_form_;
    if (next_form_ >= forms_) forms_ = next_form_ = held_ = 0;
    text = form_;
    return true;
}

}  // namespace xavro

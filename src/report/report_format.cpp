// The text of error reports, read and written in one place: the report's
// own line, the list of missing lines and the closing lines.
#include <cctype>
#include <optional>
#include <vector>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/console.h"
#include "base/settings.h"
#include "base/text_io.h"
#include "code/code.h"
#include "report/report.h"
#include "report/report_internal.h"

namespace xavro {
namespace {

// A full row is 18 * 3 digits plus 17 spaces, 71 characters, and 71 % 4 is 3, the length test
// report_list_line makes.
constexpr int list_numbers_per_line = 18;
constexpr std::size_t fields_start = 20;  // after "XAVRO error report: "

}  // namespace

namespace {

// A line of the report's list exactly as written: a part ("02"), line
// numbers in groups of three ("003 026 FFF"), "00", or the timestamp.
bool report_list_line(std::string_view line) {
    // Two digits are a part number or the closing "00"; other numbers of the list take three.
    if (line.size() == 2) return hex_digits(line);
    if (line.size() >= 3 && line.front() == '[' && line.back() == ']')
        return hex_digits(line.substr(1, line.size() - 2));
    // n groups of three digits with single spaces between them take 4n - 1 characters: "003 026
    // FFF" has 11, and 11 % 4 is 3. An empty line fails here too.
    if (line.size() % 4 != 3) return false;
    for (std::size_t at = 0; at < line.size(); at += 4)
        if (!hex_digits(line.substr(at, 3)) || (at + 3 < line.size() && line[at + 3] != ' ')) return false;
    return true;
}

}  // namespace

// Cuts `word` down in place, so its content is of use only when the result is true. Brackets are
// looked for first, because the digits of a timestamp would otherwise be lost behind its closing
// "]".
bool take_list_word(std::string& word) {
    if (const std::size_t open = word.find('['); open != std::string::npos) {
        word.erase(0, open);
        return word.size() >= 3 && word.back() == ']' && hex_digits(std::string_view(word).substr(1, word.size() - 2));
    }
    // Walks back from the end over the hex digits: ">003" stops at 1 and leaves "003", while
    // "more," ends in no digit and is refused.
    std::size_t from = word.size();
    while (from > 0 && std::isxdigit(static_cast<unsigned char>(word[from - 1]))) --from;
    // A word of hex digits alone is taken as it is; after a prompt's last
    // character, only the few digits a number has.
    if (from == word.size()) return false;
    if (from > 0 && word.size() - from > 3) return false;
    word.erase(0, from);
    return true;
}

// Each call goes on from the state kept in `list`, reading words until one of them is an item. At
// list_end `number` keeps its former value, and at part_end it holds 0xFFF, so callers use it for
// parts and lines only.
list_item read_list_item(report_list_reader& list, std::uint32_t& number) {
    constexpr std::uint32_t end_of_part = 0xFFF;
    std::string word;
    while (!list.ended) {
        if (!read_word(list.stream, word, max_report_word)) break;
        if (!take_list_word(word)) continue;
        // A timestamp ends the list even inside a part whose "FFF" was lost. The stream then
        // stands right behind it, where read_receiver_lists goes on.
        if (word[0] == '[') {
            list.timestamp = report_timestamp(word);
            list.ended_at_timestamp = true;
            break;
        }
        const std::uint32_t value = parse_hex_field(word.c_str());
        // This comes before the test for 0: within a part "000" is its first line, and only
        // between parts does a zero end the list.
        if (list.in_part) {
            list.in_part = value != end_of_part;
            number = value;
            return list.in_part ? list_item::line : list_item::part_end;
        }
        if (value == 0) break;
        if (value == end_of_part) continue;
        list.in_part = true;
        number = value;
        return list_item::part;
    }
    // Reached also when the report runs out of words; timestamp then stays 0 and
    // ended_at_timestamp false, so no receivers' lists are looked for.
    list.ended = true;
    return list_item::list_end;
}

void put_coded_copy(std::FILE* stream, const std::string& text) {
    if (text.empty() || text.size() > max_coded_copy) return;
    char line[line_chars + 8];
    for (std::size_t at = 0, number = 0; at < text.size(); at += line_bytes, ++number) {
        // Zeroed for each row, since the last one is seldom full: 100 bytes of text make row 0
        // with 62 bytes and row 1 with 38 and 24 zeros, which read_coded_copy strips again.
        std::uint8_t bytes[line_bytes] = {};
        std::memcpy(bytes, text.data() + at, std::min<std::size_t>(line_bytes, text.size() - at));
        pack_line(bytes, static_cast<unsigned>(number), line);
        write_coded_line(stream, line, settings.line_end);
    }
}

// Collects the rows by their number, in whatever order they come, then puts the text together from
// row 0 to the highest number found and keeps just the report lines that no gap touches.
std::optional<coded_copy> read_coded_copy(std::FILE* stream) {
    std::vector<std::string> rows(512);
    std::vector<bool> present(512, false);
    int last = -1, found = 0;
    std::string line;
    while (read_whole_line(stream, line, 256)) {
        char text[256];
        std::snprintf(text, sizeof text, "%s\n", line.c_str());
        const std::size_t length = std::strlen(text);
        const char* coded = find_coded_line(text, length);
        // Repair is tried only on a line in which no coded line is found as it stands, and it
        // works in `text` itself.
        if (!coded && repair_line(text, repair_mode::data)) coded = text;
        if (!coded) continue;
        const unsigned number = unpack_trailer(coded).line_number;
        // The first row read under a number stands; a repeated one is neither stored nor counted
        // in lines_found.
        if (present[number]) continue;
        std::uint8_t bytes[line_bytes];
        unpack_bytes(coded, bytes);
        // The length is given because the padding zeros of the last row would end a plain C string
        // early.
        rows[number].assign(reinterpret_cast<const char*>(bytes), line_bytes);
        present[number] = true;
        ++found;
        // Rows lost after the highest number found cannot be counted, as nothing read here tells
        // how many were sent.
        last = std::max(last, static_cast<int>(number));
    }
    if (found == 0) return std::nullopt;
    // The text, with a line break wherever a row is missing: the report
    // lines a missing row cut into are left out whole.
    coded_copy copy;
    copy.lines_found = found;
    std::string whole;
    for (int n = 0; n <= last; ++n) {
        if (!present[static_cast<std::size_t>(n)]) {
            ++copy.lines_lost;
            // With rows 0 and 2 here and row 1 lost, the text is row 0, a zero byte, row 2. The
            // report line around the zero byte is dropped below; without the mark, the two halves
            // would join into a false line.
            whole += '\0';  // a gap
            continue;
        }
        whole += rows[static_cast<std::size_t>(n)];
    }
    while (!whole.empty() && whole.back() == '\0') whole.pop_back();
    std::size_t start = 0;
    while (start < whole.size()) {
        const std::size_t end = whole.find('\n', start);
        if (end == std::string::npos) break;  // the last line did not end: cut short
        const std::string_view piece(whole.data() + start, end - start);
        if (piece.find('\0') == std::string_view::npos) {
            copy.text.append(piece);
            copy.text += '\n';
        }
        start = end + 1;
    }
    return copy;
}

void say_left_out(const std::string& path, int left_out) {
    if (left_out <= 0) return;
    say("'%s': %d line%s that a mailbox put into it %s left out.\n", printable(path).c_str(), left_out,
        left_out == 1 ? "" : "s", left_out == 1 ? "was" : "were");
}

// Tries the whole line first, then the report's own line behind any prompt, then the other forms
// behind a prompt: ">003 026 FFF" gives 1. A damaged "0003" gives npos, because a cut after a hex
// digit is not allowed and "003" is thus not taken for a line number.
std::size_t report_format_part(std::string_view line) {
    const auto of_the_format = [](std::string_view text) {
        return text.starts_with(report_line_prefix) || report_list_line(text) || crc_line(text) || framing_line(text);
    };
    if (of_the_format(line)) return 0;
    if (const std::size_t own = line.find(report_line_prefix); own != std::string_view::npos) return own;
    // A prompt glued before a line ends in a character that no line of the
    // list has.
    for (std::size_t at = 1; at < line.size(); ++at)
        if (!std::isxdigit(static_cast<unsigned char>(line[at - 1])) && line[at - 1] != ' ' && line[at - 1] != '[' &&
            of_the_format(line.substr(at)))
            return at;
    return std::string_view::npos;
}

// `line` must begin with the prefix itself, since the fields are taken from a fixed offset;
// open_report cuts off a glued prompt before the call.
report_fields parse_report_line(const std::string& line) {
    report_fields fields;
    std::string text = line.size() > fields_start ? line.substr(fields_start) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();

    // Each buffer has one character more than its width in the sscanf formats, for the closing
    // zero; change the two together.
    char short_name[13] = "";
    char lines_word[max_report_line + 1] = "";
    char long_name[256] = "";
    long length = 0;
    // "photo.jpg 0FA /Photo.jpeg/ 15000" gives four fields. Without a long name the scan stops at
    // the "/" with two, and the second scan reads the length straight after the line count.
    int read = std::sscanf(text.c_str(), "%12s %1024s /%255[^/]/ %ld", short_name, lines_word, long_name, &length);
    if (read >= 3) {
        fields.has_long_name = true;
        fields.long_name = long_name;
    } else {
        length = 0;
        read = std::sscanf(text.c_str(), "%12s %1024s %ld", short_name, lines_word, &length);
    }
    fields.short_name = short_name;
    fields.has_lines_per_part = read >= 2;
    fields.lines_per_part = parse_hex_field(lines_word);
    fields.length = length;
    return fields;
}

// "[0]" gives 0 as well, so a caller that must know whether a timestamp was there looks at
// ended_at_timestamp.
std::uint32_t report_timestamp(const std::string& word) {
    if (word.empty() || word[0] != '[') return 0;
    return parse_hex_field(word.c_str() + 1);
}

void put_report_head(std::FILE* stream, const std::string& stem_upper, const std::string& name,
                     const report_fields& fields) {
    // This start line stands before the report's own line, so region_written leaves it out of the
    // coded copy.
    put_text(stream, " go_text. " + stem_upper + ".ERR");
    put_line_end(stream);
    put_text(stream, std::string(report_line_prefix) + " " + name);
    put_text_format(stream, " %03X", static_cast<unsigned>(fields.lines_per_part));
    if (fields.has_long_name) put_text(stream, " /" + fields.long_name + "/");
    // A length of 0 means unknown and is left out; parse_report_line gives 0 again for the missing
    // field.
    if (fields.length != 0) put_text_format(stream, " %ld", fields.length);
    put_line_end(stream);
}

void put_list_part(std::FILE* stream, unsigned part) {
    put_text_format(stream, "%02X", part);
    put_line_end(stream);
}

// `on_line` belongs to the caller and must be 0 at the start of each part's list. It counts the
// numbers in the current row and goes back to 0 when the row is full.
void put_list_number(std::FILE* stream, unsigned line, int& on_line) {
    // A report of a large transfer lists thousands of numbers: three digits
    // are written as they are, without a format for each.
    if (line <= 0xFFF) {
        constexpr char digits[] = "0123456789ABCDEF";
        const char text[3] = {digits[line >> 8], digits[(line >> 4) & 0xF], digits[line & 0xF]};
        // The unlocked calls skip the stream's lock, so no other thread may use the stream
        // meanwhile.
        fwrite_unlocked(text, 1, 3, stream);
    } else {
        put_text_format(stream, "%03X", line);
    }
    if (++on_line == list_numbers_per_line) {
        put_line_end(stream);
        on_line = 0;
    } else {
        // The space waits for the next number or the "FFF", so a started row ends as "003 026
        // FFF"; after a full row the "FFF" stands alone.
        putc_unlocked(' ', stream);
    }
}

void put_list_end(std::FILE* stream) {
    put_text(stream, "FFF");
    put_line_end(stream);
}

namespace {

// The report as written so far, from its own line on, read back through the
// stream that writes it (opened for update), its line ends as line feeds;
// empty when the stream cannot be read.
std::string region_written(std::FILE* stream) {
    const long end = std::ftell(stream);
    // C requires a flush or a seek between writing and reading the same stream, and a seek again
    // before writing goes on, which is done after the read.
    if (end <= 0 || std::fflush(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) return {};
    std::string bytes(static_cast<std::size_t>(end), '\0');
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), stream);
    std::clearerr(stream);
    if (std::fseek(stream, 0, SEEK_END) != 0 || got != bytes.size()) return {};
    const std::size_t own = bytes.find(report_line_prefix);
    if (own == std::string::npos) return {};
    std::string text;
    for (std::size_t i = own; i < bytes.size(); ++i) {
        // CR LF and a lone CR both become one line feed, so the copied text is the same whichever
        // line end the report is written with.
        if (bytes[i] == '\r') {
            text += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            text += bytes[i];
        }
    }
    return text;
}

}  // namespace

// Call this once read_list_item has given list_end, as the join does through read_to_list_end; it
// goes on from where the stream then stands.
receiver_lists read_receiver_lists(report_list_reader& list) {
    receiver_lists receivers;
    if (!list.ended_at_timestamp) return receivers;
    constexpr std::uint32_t end_of_part = 0xFFF;
    bool in_part = false;
    std::uint32_t part = 0;
    std::string word;
    while (read_word(list.stream, word, max_report_word)) {
        // The check line after "00": a list cut short ends here.
        if (word == "CRC") break;
        if (!take_list_word(word) || word[0] == '[') continue;
        // Parts and lines are written with at most three digits: a longer
        // number would wrap round, or run into the part of its entry.
        if (word.size() > 3) continue;
        const std::uint32_t value = parse_hex_field(word.c_str());
        // Tested before in_part, so that a new receiver begins even where the "FFF" before it was
        // lost. No line number is mistaken for the mark, since lines of a part stay below 512.
        if (value == receiver_mark) {
            receivers.emplace_back();
            in_part = false;
        } else if (in_part) {
            in_part = value != end_of_part;
            if (in_part && !receivers.empty()) receivers.back().push_back(listed_entry(part, value));
        } else if (value == 0) {
            break;
        } else if (value <= 0xFF) {
            part = value;
            in_part = true;
        }
    }
    return receivers;
}

void put_report_tail(std::FILE* stream, std::optional<std::uint32_t> timestamp, const receiver_lists* receivers) {
    // read_receiver_lists wants a timestamp before the lists, so "[0]" is written when none is
    // known; it reads back as 0, which the join takes for none.
    if (receivers && !receivers->empty() && !timestamp) timestamp = 0;
    if (timestamp) {
        put_text_format(stream, "[%lX]", static_cast<unsigned long>(*timestamp));
        put_line_end(stream);
    }
    if (receivers && !receivers->empty()) {
        for (const std::vector<std::uint32_t>& listed : *receivers) {
            put_text_format(stream, "%03X", receiver_mark);
            put_line_end(stream);
            std::uint32_t part = 0;
            int on_line = 0;
            for (const std::uint32_t entry : listed) {
                // Entries must be grouped by part, as sorting leaves them: 0x20003, 0x2001A,
                // 0x30000 give "02", "003 01A FFF", "03", "000 FFF". Part 0 stands for no part
                // begun yet.
                if (entry >> 16 != part) {
                    if (part != 0) put_list_end(stream);
                    part = entry >> 16;
                    put_list_part(stream, part);
                    on_line = 0;
                }
                put_list_number(stream, entry & 0xFFFFu, on_line);
            }
            // An empty list has begun no part and gets no "FFF"; its mark alone reads back as a
            // receiver with no lines.
            if (part != 0) put_list_end(stream);
        }
    }
    put_text(stream, "00");
    put_line_end(stream);
    // Taken at this point so that the copy runs through "00" and holds nothing written after it.
    // When the stream cannot be read back the copy is empty, and the report goes out without coded
    // lines.
    const std::string copy = region_written(stream);
    put_text(stream, "________");
    put_line_end(stream);
    put_coded_copy(stream, copy);
    put_text(stream, " stop_text.");
    put_line_end(stream);
}

}  // namespace xavro

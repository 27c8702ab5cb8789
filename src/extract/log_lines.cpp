// Checking what a log's lines say before the extractor believes it.
#include "extract/log_lines.h"

#include <algorithm>
#include <cstring>

#include "base/text_io.h"
#include "charset/undo_conversion.h"

namespace xavro {
namespace {

// A header-type line as received (room for 72 characters), with its line
// end: true when its header check and line check hold, or do after one
// character is repaired (`line` holds the repaired text then).
bool header_type_line_holds(char* line) {
    const std::size_t length = std::strlen(line);
    const std::size_t text = length > 0 && line[length - 1] == '\n' ? length - 1 : length;
    // The length test comes first, so both checks only see a line of exactly line_chars
    // characters. A line of another length still reaches repair_line below.
    if (text == static_cast<std::size_t>(line_chars) && header_check_holds(line) &&
        compute_line_check(line) == unpack_line_check(line))
        return true;
    if (text == length) {  // the log's last line may lack its line end
        // The line end and the terminator go to length and length + 1, so the second index must
        // lie within the buffer.
        if (length + 1 >= conversion_undoer::form_room) return false;
        line[length] = '\n';
        line[length + 1] = '\0';
    }
    return repair_line(line, repair_mode::header);
}

}  // namespace

std::optional<part_identity> checked_part_header(const char* line) {
    char copy[conversion_undoer::form_room];
    const std::size_t length = std::strlen(line);
    // Leaves room for the line end that header_type_line_holds may append; the caller's line stays
    // as it was.
    if (length >= sizeof copy - 2) return std::nullopt;
    std::memcpy(copy, line, length + 1);
    if (!header_type_line_holds(copy)) return std::nullopt;
    const header_fields fields = parse_header_fields(copy);
    if (fields.count < 10) return std::nullopt;
    part_identity id;
    id.header_name = fields.name;
    // "NOTES.TXT" gives "NOTES". A name without a dot is kept whole, since npos takes everything,
    // and one whose only dot comes first gives an empty stem, refused below.
    id.stem = fields.name.substr(0, fields.name.find_last_of('.'));
    id.part = fields.part;
    id.parts = fields.parts;
    id.length = fields.length;
    id.lines_per_part = parse_hex_field(fields.lines_per_part_word.c_str());
    const long most = static_cast<long>(max_parts) * max_lines_per_part * line_bytes;
    // lines() comes last because it relies on the ranges before it. With 150 lines in all and 100
    // per part, part 2 holds 50; part 3 would get 150 - 200 = -50, which as unsigned is huge and
    // fails the upper bound.
    if (id.parts < 1 || id.parts > max_parts || id.part < 1 || id.part > id.parts || id.length < 1 ||
        id.length > most || id.lines_per_part < 1 || id.lines_per_part > static_cast<unsigned>(max_lines_per_part) ||
        id.stem.empty() || id.lines() < 1 || id.lines() > id.lines_per_part)
        return std::nullopt;
    return id;
}

std::optional<footer_identity> checked_footer(const char* line) {
    char copy[conversion_undoer::form_room];
    const std::size_t length = std::strlen(line);
    if (length >= sizeof copy - 2) return std::nullopt;
    std::memcpy(copy, line, length + 1);
    if (!header_type_line_holds(copy)) return std::nullopt;
    footer_identity id;
    char stem[16] = "";
    unsigned part = 0, parts = 0;
    unsigned long timestamp = 0;
    // The part numbers are hexadecimal: "(NOTES.P02/0A)" is part 2 of 10. A footer with ".XAV"
    // stops this scan after the stem, so the count falls short of 4 and the second form is tried.
    if (std::sscanf(copy, " stop_XQ. (%12[^.].P%2x/%2x) [%lx]", stem, &part, &parts, &timestamp) == 4) {
        id.part = static_cast<int>(part);
        id.parts = static_cast<int>(parts);
    } else if (std::sscanf(copy, " stop_XQ. (%12[^.].XAV) [%lx]", stem, &timestamp) == 2) {
        id.part = id.parts = 1;
    } else {
        return std::nullopt;
    }
    id.stem = stem;
    id.timestamp = static_cast<std::uint32_t>(timestamp);
    return id;
}

data_line read_data_line(const char* line) {
    data_line d;
    const std::size_t length = std::strlen(line);
    // Lets through a line one character short without its line end, up to one character too long
    // with it, so that repair_line gets a chance at both.
    if (length < static_cast<std::size_t>(line_chars) - 1 || length > static_cast<std::size_t>(line_chars) + 2)
        return d;
    char copy[conversion_undoer::form_room];
    std::memcpy(copy, line, length + 1);
    const std::size_t text = copy[length - 1] == '\n' ? length - 1 : length;
    // Header-type lines (the extended name, a footer) pass a data line's
    // check now and then: their markers tell them apart.
    const auto header_type = [&] { return std::memcmp(copy + 62, "\xB0\xB1\xB2", 3) == 0; };
    bool holds = text == static_cast<std::size_t>(line_chars) && data_line_intact(copy) &&
                 compute_line_check(copy) == unpack_line_check(copy);
    if (!holds) {
        if (text == length) {
            copy[length] = '\n';
            copy[length + 1] = '\0';
        }
        holds = repair_line(copy, repair_mode::data);
    }
    // The markers are looked at after the repair, because the repair may have changed the text
    // they are read from.
    if (!holds || header_type()) return d;
    d.plausible = true;
    d.number = unpack_trailer(copy).line_number;
    // Copies the characters without line end or terminator, so `text` must not be used as a C
    // string.
    std::memcpy(d.text.data(), copy, d.text.size());
    return d;
}

line_sequence::verdict line_sequence::take(const data_line& d) {
    if (static_cast<int>(d.number) > last) {
        last = static_cast<int>(d.number);
        if (taken.size() <= d.number) {
            taken.resize(d.number + 1);
            held.resize(d.number + 1);
        }
        taken[d.number] = d.text;
        held[d.number] = true;
        ++count;
        return verdict::taken;
    }
    // The number is at most `last` here, so both vectors reach it.
    return held[d.number] && taken[d.number] == d.text ? verdict::repeat : verdict::goes_back;
}

}  // namespace xavro

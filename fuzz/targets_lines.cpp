// Targets for the readers of coded lines: line repair, the decoder, applying
// corrections, and the log extractor.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/settings.h"
#include "base/paths.h"
#include "correction/correction.h"
#include "report/report.h"
#include "code/code.h"
#include "decoder/decoder.h"
#include "extract/extract.h"
#include "files/files.h"
#include "fixtures.h"
#include "harness.h"
#include "targets.h"

namespace xavro::fuzz {
namespace {

constexpr int sound_length = line_chars + 1;  // 69 characters and the line feed

bool checks_hold(const char* line, repair_mode mode) {
    // The length is tested first, so the check functions below are given only lines with all their
    // columns. Of the two checks that follow, the line check applies in both modes and the inner
    // one depends on the mode.
    if (std::strlen(line) != sound_length) return false;
    if (compute_line_check(line) != unpack_line_check(line)) return false;
    return mode == repair_mode::header ? header_check_holds(const_cast<char*>(line))
                                       : compute_data_check(line) == unpack_trailer(line).data_check;
}

// A repair either leaves the line as it was, or gives a line of the sound
// length whose line check and inner check hold.
bool repair_and_check(char* line, repair_mode mode) {
    char before[96];
    // Copies all 96 bytes whatever the length of the text, so callers must pass a buffer of at
    // least that size. The comparison after a failed repair then also notices bytes changed behind
    // the terminator.
    std::memcpy(before, line, sizeof before);
    const bool repaired = repair_line(line, mode);
    if (!repaired) {
        FUZZ_CHECK(std::memcmp(before, line, sizeof before) == 0, "a failed repair changed the line");
    } else {
        FUZZ_CHECK(checks_hold(line, mode), "a repaired %s line fails its checks",
                   mode == repair_mode::data ? "data" : "header");
        FUZZ_CHECK(std::strlen(line) + 1 <= 72, "the repaired line overran its buffer");
    }
    return repaired;
}

// Header mode tries the blank in place of the code's last character.
bool header_candidate(unsigned char c) {
    // Tells whether header repair can be expected to put this character back. run_repair_packed
    // asks it about the original character that a fault changes or removes, not about the new one.
    return c == ' ' || (decode_table[c] != not_a_digit && decode_table[c] != 215);
}

// The order matters: the targets cast an operation byte modulo 3 to this type, so 0 is changed, 1
// is lost and 2 is added.
enum class fault { changed, lost, added };

// One character changed, lost or added at `column`; `c` is the new character.
std::string with_fault(const std::string& line, fault kind, std::size_t column, char c) {
    // The column must lie inside the line for changed and lost, while added also accepts the
    // position just behind the last character. Callers ensure this with a modulo.
    std::string out = line;
    switch (kind) {
    case fault::changed:
        out[column] = c;
        break;
    case fault::lost:
        out.erase(column, 1);
        break;
    case fault::added:
        out.insert(column, 1, c);
        break;
    }
    return out;
}

// The columns where a single fault leaves enough of the line check to find it.
bool within_checked_columns(fault kind, std::size_t column) {
    // An insertion has one more place than a change: the 67 characters in columns 0 to 66 have 68
    // gaps before, between and behind them, numbered 0 to 67.
    return kind == fault::added ? column <= 67 : column <= 66;
}

std::string packed_data_line(const std::string& payload, unsigned number) {
    // The zeroed array pads a payload shorter than a full line, and a longer one is cut. The
    // result has exactly line_chars characters and carries no line feed; line_buffer or the part
    // writer adds the line end.
    std::uint8_t bytes[line_bytes] = {};
    std::memcpy(bytes, payload.data(), std::min<std::size_t>(payload.size(), line_bytes));
    char line[line_chars + 8];
    pack_line(bytes, number, line);
    return std::string(line, line_chars);
}

// The line as the reader hands it over: its text and one line feed, in a
// buffer with room for what a repair may write.
struct line_buffer {
    char text[96] = {};
    explicit line_buffer(const std::string& line) {
        // Cutting at 80 leaves at least 15 zero bytes behind the line feed, so the text stays
        // terminated and a repair has some room to write.
        const std::size_t n = std::min<std::size_t>(line.size(), 80);
        std::memcpy(text, line.data(), n);
        text[n] = '\n';
    }
};

// Bytes of the alphabet stand for themselves (so that dictionary words
// arrive as they are), any other byte for one of its letters.
std::string restricted_text(byte_reader& in, std::size_t count, const char* alphabet) {
    const std::size_t letters = std::strlen(alphabet);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = in.byte();
        // strchr also finds the terminator, so a zero byte has to be excluded or it would pass as
        // a member of the alphabet. With name_letters, which has 38 characters, byte 40 is not a
        // member and becomes letter 40 % 38 = 2, a C. Past the end of the input each byte reads as
        // zero and gives the first letter.
        out.push_back(b != 0 && std::strchr(alphabet, b) ? static_cast<char>(b) : alphabet[b % letters]);
    }
    return out;
}

}  // namespace

// ---- line repair ---------------------------------------------------------------

int run_repair(const std::uint8_t* data, std::size_t size) {
    begin_run();
    // With the line feed the text takes at most 72 bytes. The input may hold zero bytes or line
    // feeds of its own, so the string seen by the repair can be shorter than n.
    const std::size_t n = std::min<std::size_t>(size, 71);
    char line[96] = {};
    if (n > 0) std::memcpy(line, data, n);
    line[n] = '\n';
    for (const repair_mode mode : {repair_mode::data, repair_mode::header}) {
        char copy[96];
        // Each mode gets a fresh copy; otherwise header mode would see what data mode had already
        // repaired.
        std::memcpy(copy, line, sizeof copy);
        repair_and_check(copy, mode);
    }
    end_run();
    return 0;
}

int run_repair_packed(const std::uint8_t* data, std::size_t size) {
    begin_run();
    byte_reader in(data, size);
    const std::uint8_t form = in.byte();
    // The lowest bit picks the mode and the remaining bits pick the kind of header-type line. Form
    // 3 gives header mode and (3 >> 1) % 3 = 1, the extended name line; form 5 gives 2, the
    // footer.
    const repair_mode mode = form & 1 ? repair_mode::header : repair_mode::data;
    char built[line_chars + 8] = {};
    if (mode == repair_mode::data) {
        const std::string payload = in.text(line_bytes);
        const unsigned number = in.u16();
        std::memcpy(built, packed_data_line(payload, number).c_str(), line_chars);
    } else {
        const int part = in.byte();
        const int parts = in.byte();
        const std::string name = in.text(in.byte() % 13);
        switch ((form >> 1) % 3) {
        case 0:
            format_header_line(built, part, parts, name, in.u32() % 10000000, in.u16(), 1 + in.u16() % 512);
            break;
        case 1:
            format_extended_name_line(built, in.text(in.byte() % 64));
            break;
        default:
            format_footer_line(built, name, part, parts, in.u32());
            break;
        }
    }
    const std::string sound(built, line_chars);
    // A name may carry bytes that no sound line holds (the encoder never
    // writes such names): those lines promise nothing.
    line_buffer sound_line(sound);
    // The explicit length 3 is needed because the list of characters begins with a zero byte, at
    // which a plain literal would end. From here on findable can only be cleared, not set again.
    bool findable = sound.find_first_of(std::string("\0\n\r", 3)) == std::string::npos &&
                    checks_hold(sound_line.text, mode);

    std::string damaged = sound;
    int faults = 0;  // with findable: one fault that the line check can locate
    while (!in.at_end() && faults < 3) {
        const std::uint8_t op = in.byte();
        const fault kind = static_cast<fault>(op % 3);
        // Without this an empty line would lead to a modulo by zero below. An insertion is still
        // possible there, since its divisor is one larger.
        if (kind != fault::added && damaged.empty()) break;
        const std::size_t column = in.byte() % (damaged.size() + (kind == fault::added ? 1 : 0));
        char c = static_cast<char>(in.byte());
        // A zero byte would end the C string early and so cut the line instead of damaging one
        // character.
        if (c == '\0') c = '\x01';
        if (!within_checked_columns(kind, column) || c == '\n' || c == '\r') findable = false;
        // Looks at the character before the fault is applied, since that is the one the repair
        // must restore. An added character only has to be removed, so this does not concern it.
        if (mode == repair_mode::header && kind != fault::added &&
            !header_candidate(static_cast<unsigned char>(damaged[column])))
            findable = false;
        damaged = with_fault(damaged, kind, column, c);
        ++faults;
    }

    for (const repair_mode try_mode : {repair_mode::data, repair_mode::header}) {
        line_buffer line(damaged);
        const bool repaired = repair_and_check(line.text, try_mode);
        // Both modes must keep the rules in repair_and_check, but success is demanded only from
        // the mode the line was built for, and only after exactly one findable fault.
        if (try_mode == mode && faults == 1 && findable)
            FUZZ_CHECK(repaired, "a line with one fault in its checked columns was not repaired");
    }
    end_run();
    return 0;
}

// ---- applying corrections --------------------------------------------------------

namespace {

// The sample file's lines that were present stay as they were; lines only
// ever go from missing to present, but for present lines that recovery lines
// contradict, which are asked for again.
void check_after_correction(int result, const std::string& source_name, const std::string& source_bytes) {
    // A plain search of the raw bytes. It may also match text that is no recovery line, which only
    // loosens the checks on missing lines below.
    const bool recovery_lines = source_bytes.find(" R: ") != std::string::npos;
    FUZZ_CHECK(result == 0 || result == 16, "applying corrections gave %d", result);
    FUZZ_CHECK(read_file(source_name) == source_bytes, "applying corrections changed its source");
    const index_info before = sample_missing_info();
    const std::string sample = sample_text();
    std::string data;
    // Result 16 means lines are still missing: the metafile stays with updated index info and a
    // new error report is written. Result 0 means the file is complete and is found under its own
    // name instead.
    if (result == 16) {
        FUZZ_CHECK(file_exists("name.xmf"), "the metafile has gone");
        auto after = std::make_unique<index_info>();
        std::FILE* file = std::fopen("name.xmf", "rb");
        const int read = read_index_info(file, *after) ? 0 : 1;
        std::fclose(file);
        FUZZ_CHECK(read == 0, "the metafile lost its index info");
        // At least one line must still be missing, or the result should have been 0. The count may
        // grow only when recovery lines are in play.
        FUZZ_CHECK((recovery_lines || after->missing_count <= before.missing_count) && after->missing_count > 0,
                   "%u lines missing after, %u before", after->missing_count, before.missing_count);
        // Runs over the whole range of line numbers and not just those of the sample, so a bit set
        // behind the end of the file is noticed too.
        for (std::uint32_t g = 0; g < max_global_lines; ++g)
            FUZZ_CHECK(recovery_lines || !after->line_missing(g) || before.line_missing(g), "line %u became missing",
                       g);
        FUZZ_CHECK(after->length == before.length && after->name == before.name &&
                       after->lines_per_part == before.lines_per_part,
                   "the index info names another file now");
        const int verified = exit_status(text_file_crc("name.err", "XAVRO error", "00\n", crc_use::verify));
        FUZZ_CHECK(verified == 0, "the new error report fails its verification: %d", verified);
        // The file's data comes first in the metafile, so the first length bytes can be compared
        // with the sample and the rest is left out.
        data = read_file("name.xmf").substr(0, before.length);
    } else {
        FUZZ_CHECK(!file_exists("name.xmf"), "a complete metafile stayed");
        data = read_file(sample_name);
    }
    FUZZ_CHECK(data.size() == sample.size(), "the file holds %zu bytes, not %zu", data.size(), sample.size());
    for (std::uint32_t g = 0; g * 62u < sample.size(); ++g) {
        if (before.line_missing(g)) continue;
        FUZZ_CHECK(data.compare(g * 62u, 62, sample, g * 62u, 62) == 0, "present line %u was changed", g);
    }
}

int run_correction_from(const std::uint8_t* data, std::size_t size, const std::string& source_name, source_kind kind) {
    // Has to come before the settings and files below: it resets the former and deletes the
    // latter.
    begin_run();
    // Without a protection line a correction file is used only when forced:
    // forcing lets the fuzzer's edits reach the records.
    start_up_settings().force = true;
    // The metafile must match sample_missing_info, which check_after_correction takes as the state
    // before the corrections.
    write_sample_metafile("name.xmf");
    const std::string input = as_string(data, size);
    write_file(source_name, input);
    auto info = std::make_unique<index_info>();
    overwrite_queries queries;
    const int result = exit_status(apply_corrections(source_name, kind, correction_messages::all, *info, queries));
    check_after_correction(result, source_name, input);
    end_run();
    return 0;
}

}  // namespace

int run_correction(const std::uint8_t* data, std::size_t size) {
    return run_correction_from(data, size, "name.cor", source_kind::correction_files);
}

int run_correction_parts(const std::uint8_t* data, std::size_t size) {
    return run_correction_from(data, size, "name.p01", source_kind::encoded_files);
}

// ---- decoding ------------------------------------------------------------------------

namespace {

// What the decoder leaves for each result.
void check_after_decoding(int result, const index_info& info, const std::vector<std::string>& inputs,
                          const std::vector<std::string>& input_bytes) {
    FUZZ_CHECK(result == 0 || result == 1 || result == 2 || result == 3 || result == 4 || result == 5 || result == 8 ||
                   result == 9 || result == 11,
               "decoding gave %d", result);
    // A decoding that ends early leaves nothing behind but what it read.
    if (result != 0 && result != 1 && result != 11)
        for (const std::string& name : list_scratch())
            FUZZ_CHECK(std::find(inputs.begin(), inputs.end(), name) != inputs.end(),
                       "decoding ended with %d and left %s", result, name.c_str());
    // An input may no longer exist, or may never have been written when run_decode_packed dropped
    // its part, so only files that are present are compared.
    if (result != 0)
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (file_exists(inputs[i]))
                FUZZ_CHECK(read_file(inputs[i]) == input_bytes[i], "decoding changed %s", inputs[i].c_str());
    // Result 11 is an incomplete decoding: the metafile must hold the data with readable index
    // info behind it, and name.err must pass its own verification.
    if (result == 11) {
        auto stored = std::make_unique<index_info>();
        std::FILE* file = std::fopen("name.xmf", "rb");
        FUZZ_CHECK(file, "an incomplete decoding left no metafile");
        const int read = read_index_info(file, *stored) ? 0 : 1;
        std::fclose(file);
        FUZZ_CHECK(read == 0, "the metafile of an incomplete decoding has no valid index info");
        FUZZ_CHECK(stored->missing_count > 0, "an incomplete decoding stored no missing line");
        // A size beyond the stored length shows that all data bytes have their place and that
        // something follows them.
        FUZZ_CHECK(read_file("name.xmf").size() > stored->length, "the metafile lacks data");
        const int verified = exit_status(text_file_crc("name.err", "XAVRO error", "00\n", crc_use::verify));
        FUZZ_CHECK(verified == 0, "the error report fails its verification: %d", verified);
    }
    if (result == 0) {
        FUZZ_CHECK(!file_exists("name.xmf"), "a complete decoding left its metafile");
        bool found = false;
        // The decoded file's name comes from the parts and not from this test, so each file in the
        // directory is tried by its size.
        for (const std::string& name : list_scratch()) found = found || read_file(name).size() == info.length;
        FUZZ_CHECK(found, "no decoded file of %u bytes", info.length);
    }
}

}  // namespace

int run_decode(const std::uint8_t* data, std::size_t size) {
    begin_run();
    const std::string input = as_string(data, size);
    write_file("name.xav", input);
    auto info = std::make_unique<index_info>();
    // begin_run has set every query to be answered yes, so the decoder does not wait for input
    // when a file already exists.
    overwrite_queries queries;
    const int result = exit_status(decode_parts("name.xav", false, *info, queries));
    check_after_decoding(result, *info, {"name.xav"}, {input});
    end_run();
    return 0;
}

namespace {

// Parts built as the encoder writes them, with the places of their data
// lines, so that damage can be put where the input says.
struct built_parts {
    // Each part starts with its header line, the first part has the extended name line at index 1,
    // and a footer comes last. The damage loop changes these vectors, so every insertion or
    // removal must be reported through inserted or removed to keep data_lines pointing at the
    // right entries.
    std::vector<std::vector<std::string>> parts;  // lines without line ends
    struct place {
        std::size_t part;
        std::size_t index;
        bool dropped = false;
    };
    std::vector<place> data_lines;  // by global line number
    // A dropped part keeps its lines here, so later operations can still index them; it is left
    // out only when the files are written.
    std::vector<bool> part_dropped;

    // Every data line after `global`'s moves one down when a line is put in
    // before it.
    void inserted(std::size_t part, std::size_t index) {
        // Uses >= because the line that stood at the insertion point moves down as well. Repeating
        // the line at index 2 calls this with 3, and the line that was at 3 is then found at 4.
        for (place& p : data_lines)
            if (p.part == part && p.index >= index) ++p.index;
    }
    void removed(std::size_t part, std::size_t index) {
        // Uses > because the removed line has no new place; its own entry keeps the old index and
        // the caller marks it as dropped.
        for (place& p : data_lines)
            if (p.part == part && p.index > index) --p.index;
    }
};

constexpr char name_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
constexpr char long_name_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ._-";

}  // namespace

int run_decode_packed(const std::uint8_t* data, std::size_t size) {
    // The work goes in stages: read the sizes and names, build sound parts, damage them while
    // tracking in clean whether full recovery can still be demanded, work out the expected bytes,
    // then write the files, decode and compare. Input that ends early still gives valid parts,
    // since its fields then read as zero.
    begin_run();
    byte_reader in(data, size);
    // Each flag has its own bits. For example 42 is 32 + 8 + 2: big parts, a long name, and line
    // end style (42 >> 1) & 3 = 1.
    const std::uint8_t flags = in.byte();
    const bool sysop = flags & 1;
    const int line_end_style = (flags >> 1) & 3;
    const bool with_long_name = flags & 8;
    const bool free_names = flags & 16;
    const bool big_parts = flags & 32;
    start_up_settings().kill_obsolete = flags & 64 ? kill_mode::known : kill_mode::off;
    start_up_settings().sysop = sysop ? sysop_state::asked : sysop_state::off;

    std::uint32_t lines_per_part = big_parts ? 1 + in.u16() % 512 : 1 + in.byte() % 16;
    std::uint32_t total_lines = big_parts ? 1 + in.u16() % 1100 : 1 + in.byte() % 64;
    // Keeps the number of parts at 256 or below by cutting the file. With 1 line per part and 1100
    // lines, 256 lines remain.
    if ((total_lines + lines_per_part - 1) / lines_per_part > 256) total_lines = lines_per_part * 256;
    // Rounds up, so a partly filled last part counts: 33 lines at 16 per part give 3 parts.
    const std::uint32_t parts = (total_lines + lines_per_part - 1) / lines_per_part;
    const std::uint32_t tail = 1 + in.byte() % 62;
    // The last line holds 1 to 62 bytes and the others are full. Three lines with a tail of 10
    // make 2 * 62 + 10 = 134 bytes.
    const std::uint32_t length = (total_lines - 1) * 62 + tail;

    std::string name;
    if (free_names) {
        name = in.text(in.byte() % 16);
    } else {
        name = restricted_text(in, 1 + in.byte() % 8, name_letters);
        const int ext = in.byte() % 4;
        if (ext > 0) name += "." + restricted_text(in, ext, name_letters);
    }
    std::string long_name = to_lower(name);
    if (with_long_name) {
        const std::size_t count = 1 + in.byte() % 60;
        long_name = free_names ? in.text(count) : restricted_text(in, count, long_name_letters);
    }
    const std::uint32_t timestamp = in.u32();
    std::string payload = pseudo_random_bytes(static_cast<std::size_t>(total_lines) * 62, in.u32());
    // The bytes behind the file's end are zeroed, so the last packed line carries zeros as its
    // padding.
    for (std::size_t i = length; i < payload.size(); ++i) payload[i] = '\0';

    // For a name without a dot find_last_of gives npos, and substr then returns the whole name.
    const std::string stem_upper = to_upper(name.substr(0, name.find_last_of('.')));
    built_parts built;
    built.parts.resize(parts);
    built.part_dropped.assign(parts, false);
    char line[line_chars + 8];
    for (std::uint32_t p = 1; p <= parts; ++p) {
        std::vector<std::string>& lines = built.parts[p - 1];
        const std::uint32_t first = (p - 1) * lines_per_part;
        const std::uint32_t count = std::min(lines_per_part, total_lines - first);
        format_header_line(line, static_cast<int>(p), static_cast<int>(parts), name, length, count * 64,
                           lines_per_part);
        lines.emplace_back(line, line_chars);
        if (p == 1) {
            format_extended_name_line(line, long_name);
            lines.emplace_back(line, line_chars);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            // Recorded before the line is appended, when lines.size() is still the index it will
            // get. Parts are built in order, so the position in data_lines is the global line
            // number.
            built.data_lines.push_back({p - 1, lines.size(), false});
            // Line numbers start again at 0 in each part, which the check after a repair relies on
            // with g % lines_per_part.
            lines.push_back(packed_data_line(payload.substr((first + i) * 62, 62), i));
        }
        format_footer_line(line, stem_upper, static_cast<int>(p), static_cast<int>(parts), timestamp);
        lines.emplace_back(line, line_chars);
    }

    // Damage as the input says. The model keeps what the decoder must still
    // deliver: with single faults, repeated lines and lines of noise alone,
    // the file comes out whole.
    bool clean = !sysop && !free_names && parts <= 255;
    std::vector<std::string> expected_lines(total_lines);
    std::vector<bool> damaged(total_lines, false);
    for (std::uint32_t g = 0; g < total_lines; ++g) expected_lines[g] = payload.substr(g * 62u, 62);
    for (int op_count = 0; !in.at_end() && op_count < 64; ++op_count) {
        // All five bytes of an operation are read before any of them is acted on, so a skipped
        // operation does not shift the ones behind it.
        const std::uint8_t op = in.byte();
        const std::uint32_t g = in.u16() % total_lines;
        const std::uint8_t a = in.byte();
        char c = static_cast<char>(in.byte());
        if (c == '\0') c = '\x01';
        // A copy, so it keeps the old index while inserted and removed shift the entries. Marking
        // the line as dropped must therefore go through data_lines.
        const built_parts::place at = built.data_lines[g];
        if (at.dropped) continue;  // nothing left of it to damage or repeat
        std::vector<std::string>& lines = built.parts[at.part];
        // Refers into lines and must not be used once an insert or erase there has taken place.
        std::string& target = lines[at.index];
        switch (op % 8) {
        case 0:
        case 1:
        case 2: {
            // The kind comes from op % 3 and not from the case label: op 8 reaches case 0 but
            // gives 8 % 3 = 2, an added character.
            const fault kind = static_cast<fault>(op % 3);
            if (kind != fault::added && target.empty()) break;
            const std::size_t column = a % (target.size() + (kind == fault::added ? 1 : 0));
            // A second fault in the same line ends the promise of recovery, even if both lie in
            // the checked columns.
            if (damaged[g] || !within_checked_columns(kind, column) || c == '\n' || c == '\r') clean = false;
            damaged[g] = true;
            target = with_fault(target, kind, column, c);
            break;
        }
        case 3:
            if (a & 0x80) {
                // c is converted to unsigned before the modulo, so a negative char still gives an
                // index below parts.
                built.part_dropped[c % parts] = true;
            } else {
                lines.erase(lines.begin() + static_cast<long>(at.index));
                built.removed(at.part, at.index);
                built.data_lines[g].dropped = true;
            }
            clean = false;
            break;
        case 4: {
            // A repeated line leaves clean as it is: the decoder has to cope with it and still
            // deliver the whole file.
            const std::string copy = target;
            lines.insert(lines.begin() + static_cast<long>(at.index) + 1, copy);
            built.inserted(at.part, at.index + 1);
            break;
        }
        case 5: {
            std::string noise = pseudo_random_bytes(a % 90, static_cast<unsigned char>(c) * 7919u + g);
            for (char& ch : noise)
                if (ch == '\n' || ch == '\r') ch = 'x';
            // Noise that starts like a footer, or that passes or can be repaired as a data line,
            // could be taken for part of the file, so nothing is promised then. The repair works
            // on the probe, and the noise goes in unchanged.
            line_buffer probe(noise);
            if (noise.compare(0, 8, footer_mark) == 0 || data_line_intact(probe.text) ||
                repair_line(probe.text, repair_mode::data))
                clean = false;
            lines.insert(lines.begin() + static_cast<long>(at.index) + 1, noise);
            built.inserted(at.part, at.index + 1);
            break;
        }
        case 6: {
            // The places are not updated, but the number of lines stays the same, so their indexes
            // remain in range for later operations.
            if (at.index + 1 < lines.size()) std::swap(lines[at.index], lines[at.index + 1]);
            clean = false;
            break;
        }
        default: {
            // Only entries named by data_lines are ever erased, and these lie behind the header
            // lines. The front line, the extended name line and some last line therefore exist in
            // spite of earlier damage.
            const std::size_t which = a % 3;
            std::vector<std::string>& part_lines = built.parts[c % parts];
            std::string& header_type = which == 0   ? part_lines.front()
                                       : which == 1 ? built.parts[0][1]
                                                    : part_lines.back();
            const std::size_t column = static_cast<unsigned char>(c) % 69;
            if (column < header_type.size()) header_type[column] = static_cast<char>(op ^ a);
            clean = false;
            break;
        }
        }
    }

    // What the decoder makes of each damaged line: its repair, unless the
    // damage happens to pass the checks as it stands.
    if (clean) {
        for (std::uint32_t g = 0; g < total_lines && clean; ++g) {
            if (!damaged[g]) continue;
            const built_parts::place at = built.data_lines[g];
            line_buffer probe(built.parts[at.part][at.index]);
            if (data_line_intact(probe.text)) {
                clean = false;
                break;
            }
            FUZZ_CHECK(repair_line(probe.text, repair_mode::data), "a single fault in line %u is beyond repair", g);
            if (unpack_trailer(probe.text).line_number != g % lines_per_part) {
                clean = false;
                break;
            }
            std::uint8_t bytes[line_bytes];
            unpack_bytes(probe.text, bytes);
            // Takes the bytes the repair gave, even where they differ from the payload, because
            // the decoder is held to the same repair.
            expected_lines[g].assign(reinterpret_cast<const char*>(bytes), line_bytes);
        }
    }

    // Styles 0 and 3 both give a carriage return with a line feed.
    const char* line_end = line_end_style == 1 ? "\r" : line_end_style == 2 ? "\n" : "\r\n";
    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (std::uint32_t p = 1; p <= parts; ++p) {
        char file_name[16];
        // The part number is written as two hex digits, so part 10 is name.p0a and part 256 wraps
        // to name.p00. With 256 parts clean is false from the start.
        std::snprintf(file_name, sizeof file_name, parts == 1 ? "name.xav" : "name.p%02x", p & 0xFFu);
        std::string bytes;
        for (const std::string& text : built.parts[p - 1]) bytes += text + line_end;
        if (built.part_dropped[p - 1]) bytes.clear();
        else write_file(file_name, bytes);
        // A dropped part is listed too, with empty contents, so names and contents keep matching
        // indexes.
        names.push_back(file_name);
        contents.push_back(bytes);
    }

    const std::string input_name = sysop ? "name" : parts == 1 ? "name.xav" : "name.p01";
    auto info = std::make_unique<index_info>();
    overwrite_queries queries;
    const int result = exit_status(decode_parts(input_name, false, *info, queries));
    check_after_decoding(result, *info, names, contents);
    if (clean) {
        FUZZ_CHECK(result == 0, "parts with single faults alone decoded with result %d", result);
        std::string expected;
        for (const std::string& text : expected_lines) expected += text;
        // Cuts off the padding of the last line, which the expected lines still include.
        expected.resize(length);
        bool found = false;
        for (const std::string& file : list_scratch()) found = found || read_file(file) == expected;
        FUZZ_CHECK(found, "no decoded file holds the %u bytes the parts carry", length);
    }
    end_run();
    return 0;
}

// ---- extraction ------------------------------------------------------------------------

int run_extract(const std::uint8_t* data, std::size_t size) {
    begin_run();
    const std::string input = as_string(data, size);
    const std::string log = "capture.log";
    write_file(log, input);
    overwrite_queries queries;
    const int result = exit_status(extract_files(log, std::nullopt, queries));
    // 2: a file was passed over (it would have replaced the log, or carried
    // a name of the program's own files); the rest was still extracted.
    FUZZ_CHECK(result == 0 || result == 2, "extracting gave %d", result);
    // Read back after the extraction, because a name carried in the log could be that of the log
    // itself.
    FUZZ_CHECK(read_file(log) == input, "extracting changed the log");
    end_run();
    return 0;
}

}  // namespace xavro::fuzz

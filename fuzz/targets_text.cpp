// Targets for the readers of small text files: protected files, the command
// line, format files, index info, error reports.
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/settings.h"
#include "base/paths.h"
#include "cli/cli.h"
#include "report/report.h"
#include "code/code.h"
#include "correction/correction.h"
#include "encoder/encoder.h"
#include "files/files.h"
#include "fixtures.h"
#include "harness.h"
#include "targets.h"

namespace xavro::fuzz {
namespace {

// A pair goes unchanged as the second and third arguments to text_file_crc. run_text_crc loops
// over the two tables below, so a new kind of protected file is covered by adding a row.
struct prefix_pair {
    const char* start;
    const char* end;
};

// What each reader verifies with, and what each writer protects with.
constexpr prefix_pair verifying_prefixes[] = {
    {"XAVRO error", "00\n"}, {"XAVRO error report:", "00\n"}, {"XAVRO corr", " P00:\n"}};
constexpr prefix_pair protecting_prefixes[] = {{"XA", "00\n"}, {"XA", " P00:\n"}};

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Where protection wrote its 8 characters: the one place at which the file
// reads "CRC " and four hex digits and is otherwise unchanged.
std::size_t written_at(const std::string& before, const std::string& after) {
    // The bound is written as at + 8 <= size, not as a subtraction, so a file shorter than 8
    // characters skips the loop instead of wrapping around.
    for (std::size_t at = 0; at + 8 <= after.size(); ++at) {
        if (after.compare(at, 4, "CRC ") != 0) continue;
        // Once the text in front of a place differs, it differs for every later place too, so the
        // search ends here. This also limits the place to before.size(), which means an append at
        // the very end.
        if (after.compare(0, at, before, 0, at) != 0) break;
        // Protection either overwrites 8 characters in place or runs over the end. With 20
        // characters before, place 5 needs 20 after, place 15 needs 23 and place 20 needs 28.
        if (after.size() != std::max(before.size(), at + 8)) continue;
        // substr throws for a start past the end, so a write that reaches or passes the old end
        // gets an empty tail instead.
        const std::string tail_before = at + 8 < before.size() ? before.substr(at + 8) : std::string();
        if (after.substr(at + 8) == tail_before) return at;
    }
    return std::string::npos;
}

}  // namespace

// Verifies the input under each verifying pair, which must leave it unchanged, then protects a
// fresh copy under each protecting pair. After a successful protection, written_at finds the
// change by comparing the bytes, so the check doesn't rely on what text_file_crc says about its
// own work.
int run_text_crc(const std::uint8_t* data, std::size_t size) {
    begin_run();
    const std::string input = as_string(data, size);
    write_file("x.err", input);
    for (const prefix_pair& prefixes : verifying_prefixes) {
        const int result = exit_status(text_file_crc("x.err", prefixes.start, prefixes.end, crc_use::verify));
        FUZZ_CHECK(result == 0 || result == 7 || result == 17, "verifying gave %d", result);
        FUZZ_CHECK(read_file("x.err") == input, "verifying changed the file");
    }
    for (const prefix_pair& prefixes : protecting_prefixes) {
        // Written again for each pair, because the pass before may have left a CRC in the copy and
        // written_at compares against the plain input.
        write_file("copy.txt", input);
        const int result = exit_status(text_file_crc("copy.txt", prefixes.start, prefixes.end, crc_use::protect));
        const std::string after = read_file("copy.txt");
        FUZZ_CHECK(result == 0 || result == 7, "protecting gave %d", result);
        if (result != 0) {
            FUZZ_CHECK(after == input, "a failed protection changed the file");
            continue;
        }
        const std::size_t at = written_at(input, after);
        // This has to come before the placeholder test: compare throws for a start beyond the end
        // of the input, and npos is such a start.
        FUZZ_CHECK(at != std::string::npos, "protection wrote something other than its CRC line");
        // Over a placeholder line of its own the CRC line must verify.
        const bool over_placeholder = input.compare(at, 8, "________") == 0 &&
                                      (at + 8 == input.size() || is_line_end(input[at + 8]));
        const bool at_end = at == input.size();
        // A CRC that landed on other text, say on an old "CRC " entry or in the middle of a longer
        // line, isn't required to verify. For a 30-character input, place 22 over eight
        // underscores qualifies because 22 + 8 is the end, and place 30 qualifies as an append.
        if (over_placeholder || at_end) {
            const int verified = exit_status(text_file_crc("copy.txt", prefixes.start, prefixes.end, crc_use::verify));
            FUZZ_CHECK(verified == 0, "a freshly protected file fails its verification: %d", verified);
        }
    }
    end_run();
    return 0;
}

// Turns the input into a command line by cutting it at NUL characters, parses it, and checks the
// ranges of the job and of the global settings that parsing fills.
int run_options(const std::uint8_t* data, std::size_t size) {
    begin_run();
    const std::string input = as_string(data, size);
    std::vector<std::string> words{"xavro"};
    std::size_t from = 0;
    for (;;) {
        const std::size_t nul = input.find('\0', from);
        // Empty words are kept: "a", NUL, NUL, "b" gives "a", "" and "b", and an empty input gives
        // one empty argument. The parser therefore gets at least one word after the program name.
        words.push_back(input.substr(from, nul == std::string::npos ? std::string::npos : nul - from));
        if (nul == std::string::npos) break;
        from = nul + 1;
    }
    // The pointers are taken after the last push_back to words. Taken earlier, they could dangle,
    // since a growing vector moves its strings.
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    // The closing null pointer follows the convention of main and is left out of the count, which
    // comes from words.size().
    argv.push_back(nullptr);

    const job_parameters job = parse_options(static_cast<int>(words.size()), argv.data());
    FUZZ_CHECK(job.range_first != 1, "a range from part 1 must need no positioning");
    FUZZ_CHECK(job.range_last >= job.range_first, "range %ld-%ld", job.range_first, job.range_last);
    // Compared as a number, so that a value outside the enumerators is caught as well.
    const int kill = static_cast<int>(settings.kill_obsolete);
    FUZZ_CHECK(kill >= 0 && kill <= 2, "kill_obsolete %d", kill);
    FUZZ_CHECK(settings.sysop == sysop_state::off || settings.sysop == sysop_state::asked, "sysop %d",
               static_cast<int>(settings.sysop));
    // File names are arguments that are no options.
    if (!job.input_name.empty()) {
        FUZZ_CHECK(job.input_name[0] != '-', "an option became the input name");
        bool named = false;
        // Starts at 1 to leave out the program name: an input name "xavro" is accepted when the
        // user's words contain it, not because of words[0].
        for (std::size_t i = 1; i < words.size(); ++i) named = named || words[i] == job.input_name;
        FUZZ_CHECK(named, "the input name is no argument");
    }
    // The condition binds in one direction: without an input name the second name must be unset or
    // empty, while with one it may be anything.
    FUZZ_CHECK(job.input_name.empty() ? !job.second_name || job.second_name->empty() : true,
               "a second name without a first");
    end_run();
    return 0;
}

// Any content is acceptable as a format file, so reading must give status 0. The two sections that
// come out are then written with both line end styles and several shapes of file name.
int run_format(const std::uint8_t* data, std::size_t size) {
    begin_run();
    write_file("format.def", as_string(data, size));
    // "old" has no line feed at its end, so a section that the reader left untouched fails the
    // check on the last character below. Both strings must be replaced or emptied.
    std::string head = "old";
    std::string foot = "old";
    const int result = exit_status(read_format_file("format.def", head, foot));
    FUZZ_CHECK(result == 0, "reading an existing format file gave %d", result);
    for (const std::string* text : {&head, &foot}) {
        FUZZ_CHECK(text->size() <= 255, "a section of %zu characters", text->size());
        FUZZ_CHECK(text->empty() || text->back() == '\n', "a section without its last line feed");
    }
    for (const line_end_style line_end : {line_end_style::cr_lf, line_end_style::lone_cr}) {
        // The global settings are changed here, and the last style stays set after the loop.
        start_up_settings().line_end = line_end;
        // A name with an extension, one without, and one that begins with its dot.
        for (const char* header_name : {"TEST.TXT", "README", ".X"}) {
            FUZZ_CHECK(write_format_text(null_output(), head, header_name, 10, 12) == 0, "head text");
            FUZZ_CHECK(write_format_text(null_output(), foot, header_name, 255, 255) == 0, "foot text");
        }
    }
    end_run();
    return 0;
}

// Reads the input as a metafile with index info. If that works, the info is stored behind a copy
// and read again for comparison. Whether it works or not, a report is recreated from the same
// file, and that outcome must agree with the first reading.
int run_index_info(const std::uint8_t* data, std::size_t size) {
    begin_run();
    const std::string input = as_string(data, size);
    write_file("name.xmf", input);
    auto info = std::make_unique<index_info>();
    // All bits are set beforehand, so the check for zero words below shows that the reader cleared
    // them itself.
    info->missing_parts.fill(0xFFFFFFFFu);
    std::FILE* file = std::fopen("name.xmf", "rb");
    FUZZ_CHECK(file, "cannot open the metafile");
    const int result = read_index_info(file, *info) ? 0 : 1;
    const long position = std::ftell(file);
    std::fclose(file);
    FUZZ_CHECK(result == 0 || result == 1, "read_index_info gave %d", result);
    if (result == 0) {
        FUZZ_CHECK(position == 0, "the metafile is left at %ld, not at its start", position);
        FUZZ_CHECK(info->length < size, "the index info lies outside the file");
        FUZZ_CHECK(info->name.size() <= 12 && info->long_name.size() <= 256, "names of %zu and %zu characters",
                   info->name.size(), info->long_name.size());
        std::uint64_t count = 0;
        // The count in the info must equal the number of set bits: words 0x5 and 0x1 mark 2 + 1 =
        // 3 lines.
        for (const std::uint32_t word : info->missing_lines) count += static_cast<unsigned>(std::popcount(word));
        FUZZ_CHECK(count == info->missing_count, "%u lines counted missing, %llu marked", info->missing_count,
                   static_cast<unsigned long long>(count));
        for (const std::uint32_t word : info->missing_parts) FUZZ_CHECK(word == 0, "missing parts not cleared");

        // Stored again and read back, the index info is the same.
        write_file("copy.xmf", input);
        // Append mode sends every write to the end of the file, so the new index info follows the
        // whole input, including the info already there.
        file = std::fopen("copy.xmf", "ab");
        store_index_info(file, *info);
        std::fclose(file);
        auto again = std::make_unique<index_info>();
        file = std::fopen("copy.xmf", "rb");
        const int reread = read_index_info(file, *again) ? 0 : 1;
        std::fclose(file);
        FUZZ_CHECK(reread == 0, "a stored index info cannot be read back");
        FUZZ_CHECK(again->name == info->name && again->long_name == info->long_name && again->length == info->length &&
                       again->timestamp == info->timestamp && again->lines_per_part == info->lines_per_part &&
                       again->missing_count == info->missing_count && again->missing_lines == info->missing_lines,
                   "the stored index info reads back differently");
        FUZZ_CHECK(read_file("copy.xmf").compare(0, info->length, input, 0, info->length) == 0,
                   "storing the index info changed the data before it");

        // Comes after the comparisons because marking works on the info itself. The list goes to
        // the null output, so this exercises the writing without checking its text.
        mark_missing_parts(*info);
        write_missing_list(null_output(), *info);
    }

    // The report written from it is protected and reads back as a report.
    auto recreated = std::make_unique<index_info>();
    const int recreate = exit_status(recreate_error_report("name.xmf", *recreated));
    FUZZ_CHECK(recreate == (result == 0 ? 0 : 7), "recreating gave %d after reading gave %d", recreate, result);
    const std::vector<std::string> reports = files_with_extension(".err");
    // The run has written no .err file up to here, so whatever is found comes from the recreation:
    // one file on success, none on failure.
    FUZZ_CHECK(reports.size() == (recreate == 0 ? 1u : 0u), "%zu reports written", reports.size());
    for (const std::string& report : reports) {
        const int verified = exit_status(text_file_crc(report, "XAVRO error", "00\n", crc_use::verify));
        FUZZ_CHECK(verified == 0, "the recreated report %s fails its verification: %d", report.c_str(), verified);
    }
    FUZZ_CHECK(read_file("name.xmf") == input, "recreating a report changed the metafile");
    end_run();
    return 0;
}

// Joins a sample report with the input as the second report. On failure the first report must keep
// its bytes; on success the result must verify and already contain the first report.
int run_join(const std::uint8_t* data, std::size_t size) {
    begin_run();
    const std::string input = as_string(data, size);
    write_sample_report("x");
    const std::string first = read_file("x.err");
    write_file("y.err", input);

    const int result = exit_status(join_error_reports(std::string("x.err"), std::string("y.err")));
    FUZZ_CHECK(result == 0 || result == 7 || result == 13, "joining gave %d", result);
    FUZZ_CHECK(read_file("y.err") == input, "joining changed the second report");
    FUZZ_CHECK(!file_exists("xavro.tmp"), "joining left its temporary file");
    const std::string joined = read_file("x.err");
    if (result != 0) {
        FUZZ_CHECK(joined == first, "a failed join changed the first report");
    } else {
        const int verified = exit_status(text_file_crc("x.err", "XAVRO error report:", "00\n", crc_use::verify));
        FUZZ_CHECK(verified == 0, "the joined report fails its verification: %d", verified);
        // It lists every line of the first report: joining that again adds nothing.
        write_file("again.err", first);
        // Joining the old first report into the result must give the same bytes again, which
        // catches lost lines without parsing the report.
        const int again = exit_status(join_error_reports(std::string("x.err"), std::string("again.err")));
        FUZZ_CHECK(again == 0, "the joined report cannot be joined with the first one: %d", again);
        FUZZ_CHECK(read_file("x.err") == joined, "the joined report lacks lines of the first one");
    }
    end_run();
    return 0;
}

namespace {

bool is_correction_file(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    // The difference counts the dot, so 4 means an extension of exactly three characters: "x.cor"
    // has its dot at 1 and size 5.
    if (dot == std::string::npos || name.size() - dot != 4) return false;
    const std::string ext = to_lower(name.substr(dot + 1));
    // Continuation files have a "c" and two hex digits in either case, such as "x.C1f". The test
    // goes by pattern alone, so "x.cab" counts too.
    return ext == "cor" || (ext[0] == 'c' && std::isxdigit(static_cast<unsigned char>(ext[1])) &&
                            std::isxdigit(static_cast<unsigned char>(ext[2])));
}

std::vector<std::string> text_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", from);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(from, end - from));
        // CR LF is skipped as one line end. For a last line without an end, the position moves
        // past the size and the loop stops; a closing line end adds no empty line.
        from = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// Every coded line of a correction file carries the source's line that its
// part and line markers name. The source is one of `sources` (the report
// names it); the first line decides which, and is returned (none when the
// file carries no line).
const std::string* check_carried_lines(const std::string& name, const std::vector<const std::string*>& sources) {
    const std::vector<std::string> lines = text_lines(read_file(name));
    FUZZ_CHECK(lines.size() >= 2, "%s has no report line", name.c_str());
    // The width of 12 in the format below plus the NUL fits in these 16 characters; keep the two
    // in step.
    char short_name[16];
    long length = 0;
    unsigned lines_per_part = 0;
    FUZZ_CHECK(
        std::sscanf(lines[1].c_str(), "XAVRO correction: %12s %ld %x", short_name, &length, &lines_per_part) == 3,
        "%s: unreadable report line", name.c_str());
    const std::string* source = nullptr;
    unsigned long part = 0;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (lines[i].compare(0, 2, " P") == 0) {
            part = std::strtoul(lines[i].c_str() + 2, nullptr, 16);
            continue;
        }
        if (lines[i].compare(0, 2, " L") != 0) continue;
        const unsigned long number = std::strtoul(lines[i].c_str() + 2, nullptr, 16);
        FUZZ_CHECK(i + 1 < lines.size() && lines[i + 1].size() == line_chars, "%s: no coded line after %s",
                   name.c_str(), lines[i].c_str());
        // The zero-filled spare room leaves a NUL behind the copied characters.
        char coded[line_chars + 8] = {};
        std::memcpy(coded, lines[i + 1].data(), line_chars);
        // The trailer is compared with the low nine bits of the line number, so marker 234 (hex)
        // must match 34 (hex).
        FUZZ_CHECK(data_line_intact(coded) && unpack_trailer(coded).line_number == (number & 0x1FF),
                   "%s: a coded line fails its check", name.c_str());
        std::uint8_t bytes[line_bytes];
        unpack_bytes(coded, bytes);
        const std::uint64_t offset = ((part - 1) * lines_per_part + number) * line_bytes;
        const auto matches = [&](const std::string& candidate) {
            // The end of the source is padded with zero bytes to a full line, and a line wholly
            // beyond it is expected to be all zeros.
            std::string expected = offset < candidate.size() ? candidate.substr(offset, line_bytes) : std::string();
            expected.resize(line_bytes, '\0');
            return std::memcmp(expected.data(), bytes, line_bytes) == 0;
        };
        // The choice is made once, in the order of `sources`, so later lines can't switch to
        // another file that happens to match.
        if (!source)
            for (const std::string* candidate : sources)
                if (!source && matches(*candidate)) source = candidate;
        FUZZ_CHECK(source && matches(*source), "%s: line %lX of part %lX is not the source's", name.c_str(), number,
                   part);
        // Steps over the coded line, so that its characters aren't examined as a marker.
        ++i;
    }
    return source;
}

}  // namespace

// Gives the input to the encoder as an error report and checks the correction files it writes
// against the files the report may have named. The source and the report must stay unchanged
// whatever the status.
int run_encoder_report(const std::uint8_t* data, std::size_t size) {
    begin_run();
    const std::string input = as_string(data, size);
    const std::string source = sample_text();
    write_file(sample_name, source);
    // Another file a report may name as its source: a correction file of an
    // earlier transfer, of the sample's length, which the new correction
    // file of that name must not overwrite while it is read.
    const std::string keep = pseudo_random_bytes(source.size(), 77);
    write_file("keep.cor", keep);
    write_file("x.err", input);

    // The default size, and a budget so small that every line starts a
    // continuation file.
    for (const std::int32_t block_size : {8556, 2 * 62}) {
        // Removes what the pass with the other block size wrote, so that the files found later
        // belong to this pass. keep.cor stays, as it may be the source.
        for (const std::string& name : list_scratch())
            if (name != "keep.cor" && is_correction_file(name)) std::remove(name.c_str());
        job_parameters job;
        job.input_name = "x.err";
        job.block_size = block_size;
        overwrite_queries queries;
        const int result = exit_status(encode_file(job, queries));
        FUZZ_CHECK(result == 0 || result == 2 || result == 7 || result == 15, "creating corrections gave %d", result);
        FUZZ_CHECK(read_file(sample_name) == source, "creating corrections changed the source file");
        FUZZ_CHECK(read_file("x.err") == input, "creating corrections changed the report");
        if (result != 0) continue;
        std::vector<std::string> written;
        // keep.cor was there before, so it counts as written once its bytes differ from `keep`.
        for (const std::string& name : list_scratch())
            if (is_correction_file(name) && (name != "keep.cor" || read_file(name) != keep)) written.push_back(name);
        FUZZ_CHECK(!written.empty(), "no correction file written");
        for (const std::string& name : written) {
            const int verified = exit_status(text_file_crc(name, "XAVRO corr", " P00:\n", crc_use::verify));
            FUZZ_CHECK(verified == 0, "the correction file %s fails its verification: %d", name.c_str(), verified);
            // The report itself is a candidate too, since it can name x.err as its source. The
            // pointer returned is one of these three, which lets the next check compare addresses.
            const std::string* from = check_carried_lines(name, {&source, &keep, &input});
            FUZZ_CHECK(!(name == "keep.cor" && from == &keep), "the correction file overwrote its own source %s",
                       name.c_str());
        }
    }
    end_run();
    return 0;
}

}  // namespace xavro::fuzz

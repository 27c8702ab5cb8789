// Rebuilding a metafile's missing lines from the recovery files beside its
// parts, and checking a finished file against them.
//
// The recovery files are read once and the metafile once or twice: first
// the recovery files, whose sound recovery lines are kept; then the
// metafile, for the present lines of the groups that can be rebuilt. Only
// the recovery rows and the rows of the lost lines are held, never the
// file.
#include "recovery/recovery_use.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/paths.h"
#include "base/text_io.h"
#include "platform/platform.h"
#include "recovery/recovery_file.h"

namespace xavro {
namespace {

// The numbers of the recovery files looked for: the first file found tells
// how many there are; before that, eleven missing numbers in a row end the
// search, as for correction files.
constexpr int miss_limit = 10;

// A few rows of every group in each block of the metafile read (for the
// largest layouts, 568 groups), which the row kernels take together.
constexpr std::size_t pass_block_lines = 4096;

struct accepted_file {
    std::string path;
    recovery_header header;
};

// The recovery lines that arrived sound, in the order read: a file's rows
// are kept before it is known to belong, and dropped again if it does not.
struct kept_rows final : recovery_row_sink {
    std::vector<std::uint32_t> numbers;
    std::vector<std::uint8_t> bytes;  // recovery_row_bytes for each number
    void take(std::uint32_t row, const std::uint8_t* row_bytes) override {
        numbers.push_back(row);
        bytes.insert(bytes.end(), row_bytes, row_bytes + recovery_row_bytes);
    }
    void reserve(std::size_t count) {
        numbers.reserve(count);
        bytes.reserve(count * recovery_row_bytes);
    }
    void drop_from(std::size_t count) {
        numbers.resize(count);
        bytes.resize(count * recovery_row_bytes);
    }
    const std::uint8_t* row(std::size_t n) const { return bytes.data() + n * recovery_row_bytes; }
};

struct recovery_set {
    bool found = false;
    bool usable = false;
    recovery_header header;  // of the first accepted file
    std::vector<accepted_file> files;
    kept_rows rows;                     // with_rows only
    std::vector<std::uint8_t> present;  // per recovery row: arrived sound (with_rows only)
};

bool belongs_to(const recovery_header& header, const index_info& info) {
    return equals_ignoring_case(header.header_name, info.name) && header.length == info.length &&
           header.lines_per_part == info.lines_per_part &&
           (header.timestamp == 0 || info.timestamp == 0 || header.timestamp == info.timestamp);
}

bool read_file(const std::string& path, block_line_reader& reader, recovery_header& header, recovery_row_sink* sink,
               recovery_read& outcome) {
    // Never waits on a named pipe or device put at the name meanwhile.
    file_handle stream(open_regular_for_reading(path));
    if (!stream) return false;
    outcome = read_recovery_file(stream.get(), reader, header, sink);
    return true;
}

enum class recovery_file_state { missing, not_regular, opened, vanished };

// Opens recovery file `path` for reading. Most are there, regular files
// under the very name: one open tells, and only a name it fails on is
// looked at further, for what it holds instead.
recovery_file_state open_recovery_file(const std::string& path, file_handle& stream) {
    // Never waits on a named pipe or device put at the name.
    stream.reset(open_regular_for_reading(path));
    if (stream) return recovery_file_state::opened;
    if (file_missing(path)) return recovery_file_state::missing;
    // A named pipe or a device (or a link to one) holds no recovery lines
    // and would keep the run waiting, or reading, for ever.
    if (probe_target(path) != path_kind::regular) return recovery_file_state::not_regular;
    // A regular file that could not be opened a moment ago.
    return recovery_file_state::vanished;
}

// Finds and checks the recovery files; with `with_rows` also which of their
// lines arrived sound.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): each check of a file with its message, in order
recovery_set find_recovery_files(const std::string& dir, const std::string& base, const index_info& info,
                                 bool with_rows, bool quiet = false) {
    recovery_set set;
    const std::string stem = dir + base;
    block_line_reader reader;
    int last = max_recovery_files, misses = 0;
    bool disagree = false;
    for (int n = 1; n <= last; ++n) {
        const std::string path = numbered_name(stem, 'f', static_cast<unsigned>(n));
        file_handle stream;
        const recovery_file_state state = open_recovery_file(path, stream);
        if (state == recovery_file_state::missing) {
            if (!set.found && ++misses > miss_limit) break;
            continue;
        }
        if (state == recovery_file_state::not_regular) {
            if (!quiet) say("\a\n'%s' is not a regular file. Not used.\n", printable(path).c_str());
            continue;
        }
        set.found = true;
        if (state != recovery_file_state::opened) continue;
        recovery_header header;
        const std::size_t rows_before = set.rows.numbers.size();
        const recovery_read outcome = read_recovery_file(stream.get(), reader, header, with_rows ? &set.rows : nullptr);
        stream.reset();
        const bool taken = outcome == recovery_read::ok && belongs_to(header, info) &&
                           (set.files.empty() || same_recovery_set(header, set.header));
        if (!taken) set.rows.drop_from(rows_before);
        if (outcome != recovery_read::ok) {
            if (!quiet) say("\a\n'%s': damaged recovery file, not used.\n", path.c_str());
            continue;
        }
        if (!belongs_to(header, info)) {
            if (quiet) continue;
            // The same file with another split: made with -fo but without
            // the parts' -sb or -s. Said so, with the split it needs.
            if (equals_ignoring_case(header.header_name, info.name) && header.length == info.length &&
                header.lines_per_part != info.lines_per_part)
                say("\a\n'%s' was made for %lu lines per part, the parts have %lu: not used. Make it again\n"
                    "with the parts' split: -s %lu.\n",
                    printable(path).c_str(), static_cast<unsigned long>(header.lines_per_part),
                    static_cast<unsigned long>(info.lines_per_part), static_cast<unsigned long>(info.lines_per_part));
            else say("\a\n'%s': recovery file of another file or version, not used.\n", path.c_str());
            continue;
        }
        if (set.files.empty()) {
            set.header = header;
            last = std::max(n, std::min(header.files, max_recovery_files));
            // Room for every row of the set at once, rather than growing
            // (and copying) it file by file.
            if (with_rows) set.rows.reserve(recovery_row_count(header.layout));
        } else if (!same_recovery_set(header, set.header)) {
            disagree = true;
        } else if (set.header.long_name.empty()) {
            // The first file's name line may have been damaged beyond repair.
            set.header.long_name = header.long_name;
        }
        set.files.push_back({path, header});
    }
    if (disagree) {
        if (!quiet)
            say("\a\nThe recovery files of '%s' belong to different versions of it; none is used.\n",
                info.name.c_str());
        set.files.clear();
        set.rows.drop_from(0);
    }
    set.usable = !set.files.empty();
    if (set.usable && with_rows) {
        set.present.assign(recovery_row_count(set.header.layout), 0);
        for (const std::uint32_t row : set.rows.numbers)
            if (row < set.present.size()) set.present[row] = 1;
    }
    return set;
}

// Reads the metafile's data lines block by block: `visit` gets each
// block's first line number, its bytes and its lines (the last line
// padded with zero bytes to a whole row).
template <typename Visit>
bool read_lines(std::FILE* file, std::uint32_t length, Visit visit) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    std::vector<std::uint8_t> block(pass_block_lines * recovery_row_bytes);
    std::uint32_t first = 0;
    std::uint32_t left = length;
    while (left > 0) {
        const std::size_t wanted = std::min<std::size_t>(left, block.size());
        if (std::fread(block.data(), 1, wanted, file) != wanted) return false;
        const std::size_t rows = (wanted + recovery_row_bytes - 1) / recovery_row_bytes;
        std::memset(block.data() + wanted, 0, rows * recovery_row_bytes - wanted);
        visit(first, block.data(), static_cast<std::uint32_t>(rows), wanted);
        first += static_cast<std::uint32_t>(rows);
        left -= static_cast<std::uint32_t>(wanted);
    }
    return true;
}

// The check of the file with the rebuilt lines in their places, from the
// check of the metafile with zero bytes in them (`metafile_reg`, before
// its final inversion): CRC-32C is linear, so the rows only add what they
// and the zero bytes after them put into the register.
bool rebuilt_file_matches(std::uint32_t metafile_reg, const index_info& info, const rebuild_plan& plan,
                          std::uint32_t crc) {
    std::uint32_t added = 0;
    std::uint64_t done = 0;
    // The stretches between rebuilt lines are mostly of a few lengths.
    std::uint64_t last_gap = 0;
    std::uint32_t last_factor = file_crc_zero_factor(0);
    const auto pass_zeros = [&](std::uint64_t until) {
        const std::uint64_t gap = until - done;
        if (gap == 0) return;
        if (gap != last_gap) {
            last_gap = gap;
            last_factor = file_crc_zero_factor(static_cast<std::size_t>(gap));
        }
        added = file_crc_shift(added, last_factor);
        done = until;
    };
    for (std::size_t n = 0; n < plan.rebuilt.size(); ++n) {
        const std::uint64_t at = static_cast<std::uint64_t>(plan.rebuilt[n]) * recovery_row_bytes;
        pass_zeros(at);
        const std::uint8_t* row = rebuilt_row(plan, n);
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(recovery_row_bytes, info.length - at));
        added = file_crc_update(added, row, count);
        done += count;
    }
    pass_zeros(info.length);
    return file_crc_final(metafile_reg ^ added) == crc;
}

// Rebuilt lines go into the metafile a block at a time, in one write per
// block however scattered they are: a block's stretch from its first to its
// last rebuilt line is read, takes all of them, and is written back. A
// stretch of rebuilt lines alone (lost parts) is not read at all.
void write_rebuilt_lines(std::FILE* file, const index_info& info, const rebuild_plan& plan) {
    std::vector<std::uint8_t> block(pass_block_lines * recovery_row_bytes);
    std::size_t next = 0;
    while (next < plan.rebuilt.size()) {
        const std::uint32_t first = plan.rebuilt[next];
        const std::uint32_t block_end = first / pass_block_lines * pass_block_lines + pass_block_lines;
        std::size_t end = next;
        while (end < plan.rebuilt.size() && plan.rebuilt[end] < block_end) ++end;
        const std::uint32_t last = plan.rebuilt[end - 1];
        const std::uint64_t start = static_cast<std::uint64_t>(first) * recovery_row_bytes;
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(last - first + 1) * recovery_row_bytes, info.length - start));
        if (std::fseek(file, static_cast<long>(start), SEEK_SET) != 0) fatal_write_error();
        const bool all_rebuilt = end - next == last - first + 1;
        if (!all_rebuilt && std::fread(block.data(), 1, count, file) != count) fatal_write_error();
        for (; next < end; ++next) {
            const std::size_t at = static_cast<std::size_t>(plan.rebuilt[next] - first) * recovery_row_bytes;
            std::memcpy(block.data() + at, rebuilt_row(plan, next),
                        std::min<std::size_t>(recovery_row_bytes, count - at));
        }
        if (!all_rebuilt && std::fseek(file, static_cast<long>(start), SEEK_SET) != 0) fatal_write_error();
        put_output_bytes(block.data(), count, file);
    }
    if (std::fflush(file) != 0) fatal_write_error();
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the rebuild's steps share its plan and checks
recovery_outcome rebuild_from_recovery_files(std::FILE* metafile, const std::string& dir, const std::string& base,
                                             index_info& info) {
    recovery_outcome outcome;
    if (info.missing_count == 0) return outcome;
    recovery_set set = find_recovery_files(dir, base, info, true);
    outcome.found = set.found;
    outcome.usable = set.usable;
    if (!set.usable) return outcome;
    // A metafile begun without part 1 knows the file only by its short name;
    // the recovery files carry part 1's extended-name line.
    if ((info.long_name.empty() || info.long_name == info.name) && !set.header.long_name.empty())
        info.long_name = set.header.long_name;

    const recovery_layout& layout = set.header.layout;
    std::vector<std::uint8_t> lost(layout.data_rows, 0);
    for (std::uint32_t g = 0; g < layout.data_rows; ++g) lost[g] = info.line_missing(g) ? 1 : 0;
    rebuild_plan plan;
    if (!plan_rebuild(layout, lost, set.present, plan) || plan.groups.empty()) return outcome;

    // The check of the whole file is taken on the way, with zero bytes for
    // the lost lines, whatever the metafile holds there.
    std::uint32_t reg = file_crc_start;
    if (!read_lines(metafile, info.length,
                    [&](std::uint32_t first, std::uint8_t* bytes, std::uint32_t rows, std::size_t count) {
                        for (std::uint32_t r = 0; r < rows; ++r)
                            if (plan.data_lost[first + r])
                                std::memset(bytes + static_cast<std::size_t>(r) * recovery_row_bytes, 0,
                                            recovery_row_bytes);
                        add_present_data_rows(plan, first, bytes, rows);
                        reg = file_crc_update(reg, bytes, count);
                    }))
        return outcome;
    for (std::size_t n = 0; n < set.rows.numbers.size(); ++n)
        if (wants_recovery_row(plan, set.rows.numbers[n])) add_recovery_row(plan, set.rows.numbers[n], set.rows.row(n));
    finish_rebuild(plan);

    // Present lines of groups that disagree with their recovery lines are
    // not what the sender sent: they are asked for with the lost ones.
    for (const std::uint32_t line : plan.doubtful) {
        info.set_line_missing(line);
        ++info.missing_count;
    }
    if (!plan.doubtful.empty())
        say("\a\nLines of '%s' disagree with its recovery lines: %lu present line%s asked for again.\n",
            info.name.c_str(), static_cast<unsigned long>(plan.doubtful.size()), plan.doubtful.size() == 1 ? "" : "s");

    // A file rebuilt whole is checked before anything is written; in one
    // that is not, only what the spare recovery lines checked is trusted,
    // since the lines still to come cannot make good a wrong rebuilt one.
    bool checked = false;
    if (plan.rebuilt.size() == info.missing_count && !plan.rebuilt.empty()) {
        checked = rebuilt_file_matches(reg, info, plan, set.header.file_crc);
        if (!checked) {
            const std::size_t rebuilt = plan.rebuilt.size();
            drop_unverified_groups(plan);
            say("\a\nLines rebuilt from the recovery files of '%s' do not give the file they were made\nfrom; "
                "%lu of them, which nothing else checked, are not used.\n",
                info.name.c_str(), static_cast<unsigned long>(rebuilt - plan.rebuilt.size()));
        }
    } else {
        drop_unverified_groups(plan);
    }
    if (plan.rebuilt.empty()) return outcome;

    write_rebuilt_lines(metafile, info, plan);
    outcome.completed_and_checked = checked;
    for (const std::uint32_t line : plan.rebuilt) {
        info.clear_line_missing(line);
        --info.missing_count;
        ++outcome.rebuilt;
    }
    return outcome;
}

namespace {

// Recovery rows the file gives, held against those that arrived: the
// groups whose rows differ hold a line that is not what the sender sent.
struct disagreement_sink final : recovery_row_sink {
    const recovery_encoder* encoder = nullptr;
    std::vector<std::uint8_t>* disagreeing = nullptr;  // per group
    void take(std::uint32_t row, const std::uint8_t* bytes) override {
        if (row >= recovery_row_count(encoder->layout)) return;
        std::uint8_t own[recovery_row_bytes];
        get_recovery_row(*encoder, row, own);
        if (std::memcmp(own, bytes, recovery_row_bytes) != 0)
            (*disagreeing)[group_of_recovery_row(encoder->layout, row)] = 1;
    }
};

// The lines of the groups of a complete file that disagree with their
// recovery lines, but not of a group every line of which `delivered` marks
// (the sender's own lines cannot be asked for again with any gain).
std::vector<std::uint32_t> lines_of_disagreeing_groups(std::FILE* file, const recovery_set& set, const index_info& info,
                                                       const std::vector<std::uint8_t>* delivered) {
    const recovery_layout& layout = set.header.layout;
    recovery_encoder encoder;
    start_recovery_encoder(encoder, layout);
    if (!read_lines(file, info.length, [&](std::uint32_t first, std::uint8_t* bytes, std::uint32_t rows, std::size_t) {
            for (std::uint32_t r = 0; r < rows; ++r)
                add_data_row(encoder, first + r, bytes + static_cast<std::size_t>(r) * recovery_row_bytes);
        }))
        return {};
    finish_recovery_encoder(encoder);
    std::vector<std::uint8_t> disagreeing(layout.groups, 0);
    disagreement_sink sink;
    sink.encoder = &encoder;
    sink.disagreeing = &disagreeing;
    block_line_reader reader;
    for (const accepted_file& accepted : set.files) {
        recovery_header header;
        recovery_read read = recovery_read::ok;
        read_file(accepted.path, reader, header, &sink, read);
    }
    std::vector<std::uint32_t> lines;
    for (std::uint32_t g = 0; g < layout.groups; ++g) {
        if (!disagreeing[g]) continue;
        bool all_delivered = delivered != nullptr;
        for (std::uint32_t line = g; all_delivered && line < layout.data_rows; line += layout.groups)
            all_delivered = line < delivered->size() && (*delivered)[line];
        if (all_delivered) continue;
        for (std::uint32_t line = g; line < layout.data_rows; line += layout.groups) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

recovery_check check_against_recovery_files(std::FILE* file, const std::string& dir, const std::string& base,
                                            index_info& info, const std::string& shown_name,
                                            const recovery_outcome& rebuilt, const std::vector<std::uint8_t>* delivered,
                                            std::optional<std::uint32_t> file_crc) {
    // The file this run's rebuild completed was checked then, against the
    // recovery files it had just read.
    if (rebuilt.completed_and_checked) return recovery_check::matches;
    // A rebuild has looked at the same files and said what was wrong with them.
    const recovery_set set = find_recovery_files(dir, base, info, false, rebuilt.found);
    if (!set.usable) return recovery_check::no_recovery_files;
    bool read = true;
    if (!file_crc) {
        std::uint32_t reg = file_crc_start;
        read = read_lines(file, info.length, [&](std::uint32_t, std::uint8_t* bytes, std::uint32_t, std::size_t count) {
            reg = file_crc_update(reg, bytes, count);
        });
        if (read) file_crc = file_crc_final(reg);
    }
    if (file_crc == set.header.file_crc) return recovery_check::matches;
    const std::vector<std::uint32_t> asked = read ? lines_of_disagreeing_groups(file, set, info, delivered)
                                                  : std::vector<std::uint32_t>{};
    if (!asked.empty()) {
        for (const std::uint32_t line : asked)
            if (!info.line_missing(line)) {
                info.set_line_missing(line);
                ++info.missing_count;
            }
        say("\a\n'%s' does not match the check in its recovery files: %lu line%s that\ndisagree%s with "
            "them %s asked for again.\n",
            shown_name.c_str(), static_cast<unsigned long>(asked.size()), asked.size() == 1 ? "" : "s",
            asked.size() == 1 ? "s" : "", asked.size() == 1 ? "is" : "are");
        return recovery_check::lines_asked_again;
    }
    say("\a\n'%s' does not match the check in its recovery files:\nit is not complete. Get the parts again, "
        "or remove the recovery\nfiles to take it as it is.\n",
        shown_name.c_str());
    return recovery_check::differs;
}

bool recovery_files_present(const std::string& dir, const std::string& base) {
    for (int n = 1; n <= miss_limit + 1; ++n)
        if (!file_missing(numbered_name(dir + base, 'f', static_cast<unsigned>(n)))) return true;
    return false;
}

bool recovery_files_belong(const std::string& dir, const std::string& base, const index_info& info) {
    return recovery_files_present(dir, base) && find_recovery_files(dir, base, info, false, true).usable;
}

void say_rebuilt_from_recovery(std::uint32_t rebuilt) {
    say("\n%lu line%s rebuilt from recovery lines.\n", static_cast<unsigned long>(rebuilt), rebuilt == 1 ? "" : "s");
}

}  // namespace xavro

// Rebuilding what a correction file lost on its way: the metafile's present
// lines and the correction's recovery rows give the missing lines of every
// group that kept enough rows; the spare row of a group, or the check of
// the whole file, tells whether what came out is what the sender has.
#include "correction/correction_rebuild.h"

#include <algorithm>
#include <cstring>

#include "base/console.h"
#include "code/file_crc.h"
#include "platform/platform.h"

namespace xavro {
namespace {

constexpr std::size_t block_lines = 4096;

bool same_layout(const correction_recovery_layout& a, const correction_recovery_layout& b) {
    return a.groups == b.groups && a.per_group == b.per_group && a.file_crc == b.file_crc;
}

// The layout as the erasure code takes it, when it fits a file of
// `data_rows` lines as a sender makes it.
bool code_layout(const correction_recovery_layout& shown, std::uint32_t data_rows, recovery_layout& layout) {
    if (data_rows == 0 || shown.groups == 0 || shown.groups > data_rows || shown.per_group < 1 ||
        shown.per_group > max_recovery_per_group ||
        (data_rows + shown.groups - 1) / shown.groups + static_cast<std::uint32_t>(shown.per_group) >
            static_cast<std::uint32_t>(max_group_rows))
        return false;
    layout = {data_rows, 100, shown.groups, shown.per_group};
    return true;
}

// The metafile's lines block by block, each lost line as zero bytes and
// the last one padded with them: `visit` gets a block's first line, its
// rows and how many bytes of the file they hold.
template <typename Visit>
bool read_blocks(std::FILE* metafile, const index_info& info, const rebuild_plan& plan, Visit visit) {
    std::vector<std::uint8_t> block(block_lines * recovery_row_bytes);
    std::uint32_t first = 0;
    for (std::uint64_t at = 0; at < info.length; at += block.size()) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), info.length - at));
        if (read_at(metafile, at, block.data(), wanted) != static_cast<std::int64_t>(wanted)) return false;
        const std::size_t rows = (wanted + recovery_row_bytes - 1) / recovery_row_bytes;
        std::memset(block.data() + wanted, 0, rows * recovery_row_bytes - wanted);
        for (std::size_t r = 0; r < rows; ++r)
            if (plan.data_lost[first + r]) std::memset(block.data() + r * recovery_row_bytes, 0, recovery_row_bytes);
        visit(first, block.data(), static_cast<std::uint32_t>(rows), wanted);
        first += static_cast<std::uint32_t>(rows);
    }
    return true;
}

// Whether the file with the rebuilt lines in their places has the check.
bool rebuilt_file_matches(std::FILE* metafile, const index_info& info, const rebuild_plan& plan,
                          std::uint32_t file_crc) {
    std::uint32_t reg = file_crc_start;
    std::size_t next = 0;
    const bool read = read_blocks(
        metafile, info, plan, [&](std::uint32_t first, std::uint8_t* bytes, std::uint32_t rows, std::size_t count) {
            for (; next < plan.rebuilt.size() && plan.rebuilt[next] < first + rows; ++next)
                std::memcpy(bytes + static_cast<std::size_t>(plan.rebuilt[next] - first) * recovery_row_bytes,
                            rebuilt_row(plan, next), recovery_row_bytes);
            reg = file_crc_update(reg, bytes, count);
        });
    return read && file_crc_final(reg) == file_crc;
}

// A present line that a spare row contradicts is not what the sender has:
// it is asked for again with the lost ones.
void ask_again_for_doubtful(index_info& info, const rebuild_plan& plan) {
    for (const std::uint32_t line : plan.doubtful) {
        info.set_line_missing(line);
        ++info.missing_count;
    }
    if (!plan.doubtful.empty())
        say("\a\nLines of '%s' disagree with the recovery lines of its correction: %lu present line%s asked for "
            "again.\n",
            info.name.c_str(), static_cast<unsigned long>(plan.doubtful.size()), plan.doubtful.size() == 1 ? "" : "s");
}

}  // namespace

void take_file_rows(correction_rows& taken, const correction_rows& file) {
    if (file.have_layout) {
        if (taken.have_layout && !same_layout(taken.layout, file.layout)) return;
        taken.have_layout = true;
        taken.layout = file.layout;
    }
    taken.numbers.insert(taken.numbers.end(), file.numbers.begin(), file.numbers.end());
    taken.bytes.insert(taken.bytes.end(), file.bytes.begin(), file.bytes.end());
}

bool rebuild_from_correction_rows(std::FILE* metafile, index_info& info, const correction_rows& rows,
                                  rebuild_plan& plan) {
    const auto data_rows = static_cast<std::uint32_t>((static_cast<std::uint64_t>(info.length) + 61) / 62);
    recovery_layout layout;
    if (!rows.have_layout || !code_layout(rows.layout, data_rows, layout)) return false;
    // Rows made from another version of the file (of the same name, length
    // and time) would contradict every present line of their groups.
    if (info.file_crc && *info.file_crc != rows.layout.file_crc) {
        say("\a\nThe recovery lines of the correction of '%s' were made from another version of the file\n"
            "(check of the whole file %08lX, the parts' %08lX): they are not used.\n",
            info.name.c_str(), static_cast<unsigned long>(rows.layout.file_crc),
            static_cast<unsigned long>(*info.file_crc));
        return false;
    }
    std::vector<std::uint8_t> lost(data_rows, 0);
    for (std::uint32_t line = 0; line < data_rows; ++line) lost[line] = info.line_missing(line) ? 1 : 0;
    std::vector<std::uint8_t> present(recovery_row_count(layout), 0);
    for (const std::uint32_t number : rows.numbers)
        if (number < present.size()) present[number] = 1;
    if (!plan_rebuild(layout, lost, present, plan)) return false;
    if (plan.groups.empty()) return true;
    if (!read_blocks(metafile, info, plan,
                     [&](std::uint32_t first, std::uint8_t* bytes, std::uint32_t count, std::size_t) {
                         add_present_data_rows(plan, first, bytes, count);
                     }))
        return false;
    for (std::size_t n = 0; n < rows.numbers.size(); ++n)
        if (wants_recovery_row(plan, rows.numbers[n]))
            add_recovery_row(plan, rows.numbers[n], rows.bytes.data() + n * recovery_row_bytes);
    finish_rebuild(plan);

    ask_again_for_doubtful(info, plan);

    // Rows no spare checked are kept only when they complete the file and
    // the whole of it then has the sender's check.
    if (!plan.rebuilt.empty() && plan.rebuilt.size() == info.missing_count) {
        if (!rebuilt_file_matches(metafile, info, plan, rows.layout.file_crc)) {
            const std::size_t rebuilt = plan.rebuilt.size();
            drop_unverified_groups(plan);
            if (rebuilt != plan.rebuilt.size())
                say("\a\nLines rebuilt from the recovery lines of the correction of '%s' do not give the file\n"
                    "they were made from; %lu of them, which nothing else checked, are not used.\n",
                    info.name.c_str(), static_cast<unsigned long>(rebuilt - plan.rebuilt.size()));
        }
    } else {
        drop_unverified_groups(plan);
    }
    return true;
}

}  // namespace xavro

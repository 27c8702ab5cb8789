// Recovery rows: redundancy from which a receiver rebuilds lost data lines
// without asking the sender again.
//
// A row is the 62 bytes that one data line carries (the last, short line of
// a file as the zero-padded 62 bytes that pack_line codes). The data lines
// are dealt into groups; each group gets m recovery rows, computed column by
// column (byte c of a recovery row from byte c of the group's data rows) by a
// Reed-Solomon code over GF(2^8). The code is MDS per group: any m rows lost
// from a group's k data rows and m recovery rows together are rebuilt, and
// so are any fewer.
//
// The layout, exactly (choose_recovery_layout computes it; a reader of a
// recovery file must find the same numbers from N and P alone):
//
//   N = data lines of the file (1 … 130560), P = recovery percentage (1 … 100).
//   R = ceil(N × P / 100), the recovery rows asked for.
//   m = min(R, max_recovery_per_group, floor(255 × P / (100 + P))), at least 1.
//   G = ceil(R / m); then, while ceil(N / G) + m > 255, G grows by 1.
//   Data line i (global number, 0 … N − 1) belongs to group i mod G, where
//   it has the index i div G; group g holds k_g = ceil((N − g) / G) rows.
//   Recovery row j (0 … m − 1) of group g has the number j × G + g; there are
//   G × m of them (R ≤ G × m < R + m, except when the loop grew G).
//
// Why this spread: any G consecutive data lines fall into G different
// groups, so a run of lost lines (a whole part of up to 512 lines, or several
// adjacent parts) takes floor or ceil of its length / G from every group, and
// is rebuilt whenever it is no longer than G × m ≥ R lines, the most any code
// with R recovery rows can do. Lost parts that are not adjacent take at most
// ceil(lines per part / G) each from any group. Recovery rows numbered
// j × G + g spread a lost stretch of recovery lines over the groups the same
// way. Large groups (k + m near 255) keep scattered single losses from
// piling up in one group; max_recovery_per_group bounds the work per line.
//
// Coefficients: with x_j = 255 − j and y_t = t (distinct field elements as
// long as k + m ≤ 256), recovery row j of a group is
//   sum over t of c(j, t) × data row t,  c(j, t) = (x_0 + y_t) / (x_j + y_t),
// a Cauchy matrix with its columns scaled so that row 0 is all ones (every
// square piece of it stays invertible, and recovery row 0 is a plain
// exclusive-or). Arithmetic is in GF(2^8) with the polynomial
// x^8 + x^4 + x^3 + x^2 + 1 (0x11D). The coefficients do not depend on N, P,
// G or m, so recovery rows of a layout are fixed by the layout alone.
//
// Memory: the encoder holds its G × m recovery rows (at most the data size ×
// P / 100); the rebuilder holds one row per lost data line it will rebuild,
// plus one bit per data and recovery row. Neither keeps data rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xavro {

inline constexpr int recovery_row_bytes = 62;  // one data line's bytes
inline constexpr int max_group_rows = 255;     // k + m of a group at most
inline constexpr std::uint32_t max_recovery_data_rows = 255u * 512u;
inline constexpr int max_recovery_per_group = 24;

struct recovery_layout {
    std::uint32_t data_rows = 0;  // N
    int percent = 0;              // P
    std::uint32_t groups = 0;     // G
    int per_group = 0;            // m
};

// The layout above; false (and the layout left empty) when N is outside
// 1 … 130560 or P outside 1 … 100.
[[nodiscard]] bool choose_recovery_layout(std::uint32_t data_rows, int percent, recovery_layout& layout);

inline std::uint32_t recovery_row_count(const recovery_layout& layout) {
    return layout.groups * static_cast<std::uint32_t>(layout.per_group);
}
inline std::uint32_t group_of_line(const recovery_layout& layout, std::uint32_t line) { return line % layout.groups; }
inline std::uint32_t index_in_group(const recovery_layout& layout, std::uint32_t line) { return line / layout.groups; }
// k_g: how many data rows group g holds.
inline std::uint32_t data_rows_in_group(const recovery_layout& layout, std::uint32_t group) {
    return (layout.data_rows - group + layout.groups - 1) / layout.groups;
}
inline std::uint32_t recovery_row_number(const recovery_layout& layout, std::uint32_t group, int j) {
    return static_cast<std::uint32_t>(j) * layout.groups + group;
}
inline std::uint32_t group_of_recovery_row(const recovery_layout& layout, std::uint32_t row) {
    return row % layout.groups;
}

// ---- writing recovery rows ------------------------------------------------------

// Add every data row once, in any order, then finish. Rows that follow one
// another are held until a few of each group have come (a few × G rows), so
// that each group's recovery rows are loaded and stored once for all of
// them; rows out of order are folded in at once.
struct recovery_encoder {
    recovery_layout layout;
    std::vector<std::uint8_t> rows;     // group-major: group g's m rows, 64 bytes apart
    std::vector<std::uint8_t> pending;  // consecutive data rows not yet folded, 64 bytes apart
    std::uint32_t pending_first = 0;
    std::uint32_t pending_count = 0;
};

void start_recovery_encoder(recovery_encoder& encoder, const recovery_layout& layout);
// `row` is the 62 bytes of data line `line` (< N).
void add_data_row(recovery_encoder& encoder, std::uint32_t line, const std::uint8_t* row);
// Folds in the rows still held.
void finish_recovery_encoder(recovery_encoder& encoder);
// Recovery row `number` (< G × m) into the 62 bytes at `row`; complete once
// every data row has been added and the encoder finished.
void get_recovery_row(const recovery_encoder& encoder, std::uint32_t number, std::uint8_t* row);

// ---- rebuilding lost data rows ----------------------------------------------------

// 1. plan_rebuild with the lost data lines and the recovery rows at hand.
//    Groups that lost more data rows than they have recovery rows cannot be
//    rebuilt; their lost lines are listed in `unrebuildable` at once.
// 2. Feed every data row the plan wants (wants_data_row) and every
//    recovery row it wants (wants_recovery_row), each once, in any order.
// 3. finish_rebuild solves each group and lists the rebuilt lines.
//
// A group that has more sound recovery rows than it lost rows uses one more
// than it needs, the spare: the rows solved from the others must give it
// too. When they do not, a present row of the group is not what the sender
// sent (a line repaired into a wrong one, or one that came wrong with sound
// checks); nothing of the group is rebuilt, and all its present lines are
// listed in `doubtful`, so that they are asked for with the lost ones. A
// group without a spare is solved but not `verified`: only the check of the
// whole file can tell whether its rows are right (drop_unverified_groups).
struct rebuild_group {
    std::uint32_t group = 0;
    std::vector<std::uint32_t> lost;  // indices in the group, ascending
    std::vector<int> recovery;        // which j are used: one per lost row, then the spare if any
    std::uint32_t first_slot = 0;     // its rows in rebuild_plan::rows
    std::uint32_t rows_expected = 0;  // data rows present + recovery rows used
    std::uint32_t rows_received = 0;
    bool leading_recovery = false;  // `recovery` is 0, 1 … size − 1
    bool spare = false;             // `recovery` holds one more than `lost`
    bool solved = false;            // by finish_rebuild
    bool verified = false;          // solved, and the spare agreed
};

struct rebuild_plan {
    recovery_layout layout;
    std::vector<std::uint8_t> data_lost;       // per data line: 1 when lost
    std::vector<std::int32_t> group_entry;     // per group: index in `groups`, or −1
    std::vector<rebuild_group> groups;         // groups that will be rebuilt
    std::vector<std::uint8_t> received;        // per data line, then per recovery row
    std::vector<std::uint8_t> rows;            // one 64-byte row per lost line to rebuild
    std::vector<std::uint32_t> unrebuildable;  // lost lines that stay lost, ascending
    std::vector<std::uint32_t> rebuilt;        // after finish_rebuild, ascending
    std::vector<std::uint32_t> rebuilt_slots;  // the row in `rows` of each of `rebuilt`
    std::vector<std::uint32_t> doubtful;       // present lines of groups whose spare disagreed, ascending
};

// `data_lost` has one entry per data line (nonzero: lost), `recovery_present`
// one per recovery row (nonzero: at hand). False when the sizes do not
// match the layout.
[[nodiscard]] bool plan_rebuild(const recovery_layout& layout, const std::vector<std::uint8_t>& data_lost,
                                const std::vector<std::uint8_t>& recovery_present, rebuild_plan& plan);

bool wants_data_row(const rebuild_plan& plan, std::uint32_t line);
bool wants_recovery_row(const rebuild_plan& plan, std::uint32_t number);

// Rows the plan does not want, and second copies, are ignored (false).
bool add_present_data_row(rebuild_plan& plan, std::uint32_t line, const std::uint8_t* row);
// The same for `count` consecutive lines from `first` (62 bytes each, one
// after another), taking those the plan wants; a group's rows in the block
// go into its rows together. Blocks of a few × G lines do best.
void add_present_data_rows(rebuild_plan& plan, std::uint32_t first, const std::uint8_t* rows, std::uint32_t count);
bool add_recovery_row(rebuild_plan& plan, std::uint32_t number, const std::uint8_t* row);

// Rebuilds every group that received all it wanted and whose spare, if it
// has one, agrees; the lost lines of any other group move to
// `unrebuildable`, and the present lines of a group whose spare disagreed
// to `doubtful`. Fills `rebuilt`.
void finish_rebuild(rebuild_plan& plan);

// Groups solved without a spare are given up: their lost lines move from
// `rebuilt` to `unrebuildable`. For when the rebuilt rows cannot be checked
// with the whole file, or the check failed.
void drop_unverified_groups(rebuild_plan& plan);

// The 62 bytes of a line listed in `rebuilt`; false for any other line.
bool get_rebuilt_row(const rebuild_plan& plan, std::uint32_t line, std::uint8_t* row);
// The 62 bytes of rebuilt[n], without looking the line up.
const std::uint8_t* rebuilt_row(const rebuild_plan& plan, std::size_t n);

}  // namespace xavro

// The decoder's status table: one row rewritten in place as parts and lines
// go by, so that the user sees progress during long repairs.
//
// The rows of the line-by-line work come for every damaged or lost line, a
// hundred thousand a second on a badly damaged set, and a terminal takes
// longer to draw them than the decoder takes to repair the lines. So those
// rows are drawn a few at once and then about one every 100 ms; the latest
// row is held meanwhile and drawn when its part ends, and before anything
// else reaches the console, so that the screen shows at every pause what it
// would show had every row been drawn. The closing rows are always drawn.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "base/console.h"
#include "decoder/decoder.h"
#include "platform/platform.h"

namespace xavro {
namespace {

constexpr std::uint64_t row_interval_ms = 100;
constexpr std::uint64_t rows_at_once = 8;
// Reading the clock for every held row would cost more than the row: it is
// read once in so many.
constexpr int rows_between_clock_reads = 16;

struct status_row {
    std::string display_name;
    int part = 0;
    int parts = 0;
    long corrupted = 0;
    long rebuilt = 0;
    std::string status;
};

bool same_row(const status_row& row, const std::string& display_name, int part, int parts, long corrupted, long rebuilt,
              const char* status) {
    return row.part == part && row.corrupted == corrupted && row.rebuilt == rebuilt && row.parts == parts &&
           row.status == status && row.display_name == display_name;
}

struct status_table {
    status_row shown;  // the row on the screen
    bool any_shown = false;
    status_row held;  // the latest row, not drawn yet
    bool holding = false;
    std::uint64_t rows_allowed = rows_at_once;
    std::uint64_t allowed_since = 0;
    bool clock_read = false;
    int rows_since_clock = 0;
};

status_table table;

void draw(const status_row& row) {
    say("%-12s %3d %3d %6ld  %6ld   %-30s\r", row.display_name.c_str(), row.part, row.parts, row.corrupted, row.rebuilt,
        row.status.c_str());
    flush_console();
    table.shown = row;
    table.any_shown = true;
}

void draw_held() {
    table.holding = false;
    draw(table.held);
}

// The statuses of the line-by-line work; every other row closes a stage.
bool shows_line_work(const char* status) {
    return status[0] == '#' || status[0] == '*' || std::strcmp(status, "decoding...") == 0;
}

// Whether a row of the line-by-line work may be drawn now: a few at once,
// then one per interval.
bool row_allowed() {
    if (table.rows_allowed == 0) {
        if (table.clock_read && ++table.rows_since_clock < rows_between_clock_reads) return false;
        table.rows_since_clock = 0;
        const std::uint64_t now = monotonic_milliseconds();
        if (!table.clock_read) {
            table.clock_read = true;
            table.allowed_since = now;
            return false;
        }
        const std::uint64_t intervals = (now - table.allowed_since) / row_interval_ms;
        if (intervals == 0) return false;
        if (intervals >= rows_at_once) {
            table.rows_allowed = rows_at_once;
            table.allowed_since = now;
        } else {
            table.rows_allowed = intervals;
            table.allowed_since += intervals * row_interval_ms;
        }
    }
    --table.rows_allowed;
    return true;
}

}  // namespace

void show_status_row(const std::string& display_name, int part, int parts, long corrupted, long rebuilt,
                     const char* status) {
    if (settings.console_redirected) return;
    // The same row again changes nothing on the screen.
    if (table.any_shown && same_row(table.shown, display_name, part, parts, corrupted, rebuilt, status)) {
        if (table.holding) hold_row(nullptr);
        table.holding = false;
        return;
    }
    // A part's last row stays on the screen a moment before the next part's.
    if (table.holding && table.held.part != part) {
        hold_row(nullptr);
        draw_held();
    }
    const bool line_work = shows_line_work(status);
    status_row& row = line_work ? table.held : table.shown;
    if (row.display_name != display_name) row.display_name = display_name;
    row.part = part;
    row.parts = parts;
    row.corrupted = corrupted;
    row.rebuilt = rebuilt;
    row.status = status;
    if (!line_work || row_allowed()) {
        hold_row(nullptr);
        table.holding = false;
        draw(row);
        return;
    }
    table.holding = true;
    hold_row(draw_held);
}

}  // namespace xavro

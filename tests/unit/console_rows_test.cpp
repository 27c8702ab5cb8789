// The progress rows about a file on a terminal: held while they come faster
// than one per 100 ms, and never lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/settings.h"
#include "support/test_support.h"

namespace xavro {
namespace {

// Plays scripted steps against a console that writes into memory, and compares the whole text with
// what a terminal should have received. Time is a plain number that the steps push forward, so
// nothing waits and the 100 ms limit is met exactly. A table of scripts runs with the clock set,
// and one more runs without it. The number is shared by all runs, so each run sets it again before
// its first step.
std::uint64_t now_ms = 0;
std::uint64_t test_clock() { return now_ms; }

// One thing the run does: `ms` later, says a row about `file` with `count`,
// another kind of text, or flushes.
struct step {
    std::uint64_t ms;
    enum { row, prompt_row, text, flush } kind;
    const char* file = "";
    int count = 0;
};

// What the console holds after the steps and the run's end.
std::string shown_after(const std::vector<step>& steps, bool paced) {
    reset_settings();
    testing::memory_stream console;
    start_up_settings().console = console.get();
    if (paced) start_up_settings().row_clock = test_clock;
    now_ms = 1000;
    for (const step& s : steps) {
        // Time moves before the step acts: steps of 0, 50 and 50 ms act at 1000, 1050 and 1100.
        now_ms += s.ms;
        switch (s.kind) {
            case step::row: say("Processing '%s'. Missing lines left: %d\r", s.file, s.count); break;
            case step::prompt_row: say("Press RETURN to continue....\r"); break;
            case step::text: say("Done.\n"); break;
            case step::flush: flush_console(); break;
        }
    }
    // The run's end: a row still held would be missing from the text without this call.
    draw_held_row();
    flush_console();
    const std::string shown = console.text();
    // The settings hold the stream of the local `console`, so they are reset before it is
    // destroyed.
    reset_settings();
    return shown;
}

std::string row(const char* file, int count) {
    return "Processing '" + std::string(file) + "'. Missing lines left: " + std::to_string(count) + "\r";
}

TEST(ConsoleRows, RowsAboutAFileAreHeldWhileTheyComeFastAndTheLastIsAlwaysShown) {
    struct rows_case {
        const char* what;
        std::vector<step> steps;
        std::string shown;
    };
    // In the first case the rows come at 1000, 1001 and 1003 ms. The first is drawn, 20 is held,
    // the flush at 1002 does not draw it, and 10 takes its place until the run's end.
    const std::vector<rows_case> cases = {
        {"fast rows of one file: the first and the last",
         {{0, step::row, "a.cor", 30}, {1, step::row, "a.cor", 20}, {1, step::flush}, {1, step::row, "a.cor", 10}},
         row("a.cor", 30) + row("a.cor", 10)},
        {"a row 100 ms after the last one drawn is drawn",
         {{0, step::row, "a.cor", 30}, {50, step::row, "a.cor", 20}, {50, step::row, "a.cor", 10},
          {1, step::row, "a.cor", 5}},
         row("a.cor", 30) + row("a.cor", 10) + row("a.cor", 5)},
        {"the last row of a file before the next file's",
         {{0, step::row, "a.cor", 30}, {1, step::row, "a.cor", 20}, {1, step::row, "b.cor", 20},
          {1, step::row, "b.cor", 10}},
         row("a.cor", 30) + row("a.cor", 20) + row("b.cor", 10)},
        {"any other text draws the held row first, and the next row comes at once",
         {{0, step::row, "a.cor", 30}, {1, step::row, "a.cor", 20}, {1, step::text}, {1, step::row, "a.cor", 10}},
         row("a.cor", 30) + row("a.cor", 20) + "Done.\n" + row("a.cor", 10)},
        {"a row that names no file is never held",
         {{0, step::row, "a.cor", 30}, {1, step::prompt_row}, {1, step::prompt_row}},
         row("a.cor", 30) + "Press RETURN to continue....\rPress RETURN to continue....\r"},
    };
    for (const rows_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown_after(c.steps, true), c.shown);
    }
}

TEST(ConsoleRows, WithoutAClockEveryRowIsDrawn) {
    EXPECT_EQ(shown_after({{0, step::row, "a.cor", 30}, {1, step::row, "a.cor", 20}, {1, step::row, "a.cor", 10}},
                          false),
              row("a.cor", 30) + row("a.cor", 20) + row("a.cor", 10));
}

}  // namespace
}  // namespace xavro

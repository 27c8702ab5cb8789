// The files of one transfer at each step of its way, and the jobs that take
// it a step further: for the end-to-end tests that disturb every job alike
// (links swapped at its names, kills at any moment).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/apply_support.h"

namespace xavro::testing {

using files = std::map<std::string, std::string>;

// A job and the names it works with.
struct job_case {
    const char* job;
    files inputs;
    std::vector<std::string> args;
    std::vector<std::string> names;                  // the names attacked, one at a time
    std::vector<std::string> outputs;                // what the run leaves, compared with an undisturbed run's
    std::vector<std::string> changed_in_place = {};  // existing files the job writes into
};

inline files snapshot(const std::string& dir) {
    files all;
    for (const std::string& name : list_dir(dir)) all[name] = read_file(dir + "/" + name);
    return all;
}

// The files, all last written at one time: an encoding's parts carry its source's.
inline void lay_out(const std::string& dir, const files& inputs) {
    for (const auto& [name, bytes] : inputs) {
        write_file(dir + "/" + name, bytes);
        set_local_mtime(dir + "/" + name, 2001, 3, 3, 8, 15, 42);
    }
}

// readme.txt in three parts of 20 lines, the parts received whole, with two
// lines beyond repair, and the files each side has along the way.
struct transfer_steps {
    transfer t{3 * 20 * 62, {"-s", "20"}};
    files parts, spoiled, decoded, corrected, reported, damaged_report, sender;
    std::string second_report;

    transfer_steps() {
        for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
        parts = snapshot(t.receiver.path());
        t.spoil_line("readme.p03", 5);
        second_report = decode(snapshot(t.receiver.path())).at("readme.err");
        lay_out(t.receiver.path(), parts);
        t.spoil_line("readme.p02", 3);
        t.spoil_line("readme.p02", 11);
        spoiled = snapshot(t.receiver.path());
        decoded = decode(spoiled);
        lay_out(t.receiver.path(), decoded);
        t.answer_report();
        reported = {{"readme.txt", t.original}, {"readme.err", decoded.at("readme.err")}};
        corrected = snapshot(t.receiver.path());
        sender = {{"readme.txt", t.original}};
        // One character of the report's list changed on the way: the sender
        // answers it from its coded copy.
        std::string report = decoded.at("readme.err");
        const std::size_t part_line = report.find("\r\n", report.find("error report")) + 2;
        report[report.find("\r\n", part_line) + 2] ^= 1;
        damaged_report = {{"readme.txt", t.original}, {"readme.err", report}};
    }

    static files decode(const files& inputs) {
        scratch_dir dir;
        lay_out(dir.path(), inputs);
        EXPECT_EQ(run_xavro({"readme"}, dir.path()).exit_code, 11);
        return snapshot(dir.path());
    }

    std::string capture_log() const {
        return "Connected.\r\n" + parts.at("readme.p01") + parts.at("readme.p02") + "*** new message\r\n" +
               parts.at("readme.p03") + "Disconnected.\r\n";
    }

    inline std::vector<job_case> jobs() const {
        return {
            {"decoding", parts, {"readme"}, {"readme.xm$", "readme.txt"}, {"readme.txt"}},
            {"decoding with lines missing, and its error report",
             spoiled,
             {"readme"},
             {"readme.xm$", "readme.xmf", "readme.err", "readme.er$"},
             {"readme.xmf", "readme.err"}},
            {"correction",
             corrected,
             {"readme.cor"},
             {"readme.xmf", "readme.txt", "readme.xm!"},
             {"readme.txt"},
             {"readme.xmf"}},
            {"correction file", reported, {"readme.err"}, {"readme.cor", "readme.cor$"}, {"readme.cor"}},
            {"correction files in continuations, from a report damaged on the way",
             damaged_report,
             {"readme.err", "-s", "1"},
             {"readme.err~", "readme.c01", "readme.c01$"},
             {"readme.cor", "readme.c01", "readme.c02"}},
            {"join of reports",
             files{{"readme.err", decoded.at("readme.err")}, {"readme.e01", second_report}},
             {"-j", "readme.err"},
             {"readme.err", "readme.er$"},
             {"readme.err"}},
            {"extraction",
             files{{"capture.log", capture_log()}},
             {"-x", "capture.log"},
             {"readme.p01", "readme.p01$", "readme.p03", "readme.p03$"},
             {"readme.p01", "readme.p02", "readme.p03"}},
            {"encoding with recovery files",
             sender,
             {"readme.txt", "-s", "20", "-fec"},
             {"readme.f01", "readme.p02"},
             {"readme.f01", "readme.p01", "readme.p02", "readme.p03"}},
            {"console file", parts, {"readme", "-q"}, {"xavro.out"}, {"readme.txt"}},
        };
    }
};

}  // namespace xavro::testing

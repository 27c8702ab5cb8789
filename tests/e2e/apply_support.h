// A transfer between a sender's and a receiver's directory, for the
// correction scenarios: encode, carry files across, damage them on the way.
#pragma once

#include <gtest/gtest.h>
#include "support/system_calls.h"

#include <cstdio>
#include <string>
#include <vector>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {

inline std::vector<std::string> split_crlf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

inline std::string join_crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

inline int count_of(const std::string& text, const std::string& needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// readme.p01, readme.p02 ...: the parts a transfer of readme.txt has.
inline std::string readme_part(int part) {
    char name[16];
    std::snprintf(name, sizeof name, "readme.p%02x", part);
    return name;
}

// Whether a run's console says `part`.
inline bool says(const std::string& console, const std::string& part) {
    return console.find(part) != std::string::npos;
}

inline long mtime_of(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return static_cast<long>(info.st_mtime);
}

// The same in any receiver's directory.
inline void spoil_part_line(const scratch_dir& dir, const std::string& part, int index) {
    auto lines = split_crlf(read_file(dir / part));
    const int first_data = part == "readme.p01" || part == "readme.xav" ? 2 : 1;
    std::string& line = lines.at(static_cast<std::size_t>(first_data + index));
    for (int column : {5, 30, 50}) line[static_cast<std::size_t>(column)] ^= 0x01;
    write_file(dir / part, join_crlf(lines));
}

struct transfer {
    scratch_dir sender;
    scratch_dir receiver;
    std::string original;

    // readme.txt of `size` bytes, last written 3 March 2001 08:15:42, encoded
    // by the sender with `options`.
    explicit transfer(std::size_t size, const std::vector<std::string>& options = {}) {
        original = random_bytes(size, static_cast<std::uint32_t>(size));
        write_file(sender / "readme.txt", original);
        set_local_mtime(sender / "readme.txt", 2001, 3, 3, 8, 15, 42);
        std::vector<std::string> args = {"readme.txt"};
        args.insert(args.end(), options.begin(), options.end());
        const run_output encoded = run_xavro(args, sender.path());
        EXPECT_EQ(encoded.exit_code, 0) << encoded.console;
    }

    void send(const std::string& name) { write_file(receiver / name, read_file(sender / name)); }

    // The receiver's report goes back, the sender answers it, and the
    // correction file with its continuations comes forward.
    void answer_report() {
        send_back("readme.err");
        ASSERT_EQ(run_xavro({"readme.err"}, sender.path()).exit_code, 0);
        for (const std::string& name : list_dir(sender.path()))
            if (name == "readme.cor" || (name.size() == 10 && name.compare(0, 8, "readme.c") == 0)) send(name);
    }
    void send_back(const std::string& name) { write_file(sender / name, read_file(receiver / name)); }

    // Data line `index` (counted from 0 within the part) of a part file in
    // the receiver's directory gets three characters changed: beyond repair.
    void spoil_line(const std::string& part, int index) { spoil_part_line(receiver, part, index); }

    // The receiver decodes, reports, the sender makes the correction from the
    // report, and it travels back. The decoding is expected to leave lines
    // missing.
    void report_and_correct(const std::vector<std::string>& sender_options = {}) {
        const run_output decoded = run_xavro({"readme"}, receiver.path());
        ASSERT_EQ(decoded.exit_code, 11) << decoded.console;
        send_back("readme.err");
        std::vector<std::string> args = {"readme.err"};
        args.insert(args.end(), sender_options.begin(), sender_options.end());
        const run_output corrected = run_xavro(args, sender.path());
        ASSERT_EQ(corrected.exit_code, 0) << corrected.console;
        send("readme.cor");
    }
};

}  // namespace xavro::testing

// Files whose names hold characters beyond ASCII: every build takes the
// name as UTF-8, so the same file gives the same part names and the same
// long name in its parts on every system, and the receiver gets the file
// under the characters it was sent with. On Windows the names go through
// the wide calls here, as a user's shell would give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

namespace fs = std::filesystem;

fs::path utf8_path(const std::string& path) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

void write_named(const std::string& path, const std::string& bytes) {
    std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out) << path;
    out << bytes;
}

std::string read_named(const std::string& path) {
    std::ifstream in(utf8_path(path), std::ios::binary);
    if (!in) return "(cannot be read)";
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The names in a directory as UTF-8, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(utf8_path(dir))) names.push_back(utf8_of(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileNames, NamesBeyondAsciiKeepTheirPartNamesAndArriveWhole) {
    struct name_case {
        std::string name;
        std::string part;  // as every build names it: one "_" per byte it cannot use
    };
    const name_case cases[] = {
        {"Grüße.txt", "gr____e.xav"},    // in the Windows ANSI code page of western Europe
        {"Привет.txt", "________.xav"},  // in none of the western code pages
        {"日本.txt", "______.xav"},
        {"😀.txt", "____.xav"},  // two wide characters on Windows
    };
    const std::string contents = "the file's bytes\r\n";
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir sender, receiver;
        write_named(sender / c.name, contents);

        const run_output encoded = run_xavro({c.name}, sender.path());
        ASSERT_EQ(encoded.exit_code, 0) << encoded.console;
        std::vector<std::string> sent{c.part, c.name};
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(names_in(sender.path()), sent);
        const std::string part = read_named(sender / c.part);
        EXPECT_NE(part.find("/" + c.name + "/"), std::string::npos) << part;

        write_named(receiver / c.part, part);
        const run_output decoded = run_xavro({c.part}, receiver.path());
        ASSERT_EQ(decoded.exit_code, 0) << decoded.console;
        const std::vector<std::string> received = names_in(receiver.path());
        EXPECT_NE(std::find(received.begin(), received.end(), c.name), received.end())
            << ::testing::PrintToString(received);
        EXPECT_EQ(read_named(receiver / c.name), contents);
    }
}

}  // namespace
}  // namespace xavro::testing

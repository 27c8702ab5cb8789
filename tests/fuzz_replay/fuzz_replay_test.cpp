// Replays every committed seed and regression input of the fuzz targets
// through the same entry functions the fuzzers call, so that an input that
// once broke a reader keeps being tried by the ordinary test suite.
#include <dirent.h>
#include "../support/system_calls.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "targets.h"

namespace xavro {
namespace fuzz {

// Test names and failure messages show the target by its name.
void PrintTo(const target_entry& target, std::ostream* out) { *out << target.name; }

}  // namespace fuzz

namespace {

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> paths;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string path = dir + "/" + entry->d_name;
            struct stat status;
            if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) paths.push_back(path);
        }
        closedir(d);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string read_input(const std::string& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[16384];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

class FuzzReplay : public ::testing::TestWithParam<fuzz::target_entry> {};

// A property the target checks aborts the process with the input's path
// on standard error; a clean return is a pass.
TEST_P(FuzzReplay, CorpusAndRegressionInputsPass) {
    const fuzz::target_entry target = GetParam();
    const std::string root = XAVRO_FUZZ_DIR;
    const std::vector<std::string> seeds = files_in(root + "/corpus/" + target.name);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
    std::vector<std::string> inputs = seeds;
    for (const std::string& path : files_in(root + "/regressions/" + target.name)) inputs.push_back(path);
    for (const std::string& path : inputs) {
        fuzz::current_input = path;
        const std::string bytes = read_input(path);
        target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    fuzz::current_input.clear();
}

std::vector<fuzz::target_entry> targets() {
    std::size_t count = 0;
    const fuzz::target_entry* all = fuzz::all_targets(count);
    return {all, all + count};
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(targets()),
                         [](const ::testing::TestParamInfo<fuzz::target_entry>& target) {
                             return std::string(target.param.name);
                         });

}  // namespace
}  // namespace xavro

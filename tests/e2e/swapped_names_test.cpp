// Another user of a shared directory swaps the names a run works with while
// it works: a link (symbolic or hard) flipped in and out at the metafile's
// names. The run works through the handles it created or opened, so the file
// the link leads to never changes, and a run that ends with success has put
// the sender's bytes in place, never the link.
#include <gtest/gtest.h>
#include "support/system_calls.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/apply_support.h"
#include "support/run_xavro.h"
#include "support/test_support.h"

namespace xavro::testing {
namespace {

// Puts a link to `target` at `name` and takes it away again, as fast as it
// can, until stopped.
class link_flipper {
public:
    link_flipper(std::string target, std::string name, bool hard)
        : thread_([this, target = std::move(target), name = std::move(name), hard] {
              while (!stop_) {
                  // Either may fail while the run's own file holds the name.
                  const int made = hard ? link(target.c_str(), name.c_str()) : symlink(target.c_str(), name.c_str());
                  std::this_thread::yield();
                  if (made == 0 || errno == EEXIST) (void)unlink(name.c_str());
              }
          }) {}
    ~link_flipper() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SwappedNames, ALinkFlippedAtTheMetafileNeverLeadsTheRunElsewhere) {
    XAVRO_SKIP_ON_WINDOWS("links made and removed by a second thread of the test");
    struct swap_case {
        const char* what;
        const char* name;  // where the link is flipped
        bool hard;
        bool correction;   // a correction run rather than a decoding
    };
    const std::vector<swap_case> cases = {
        {"decoding, symbolic link at the unfinished metafile", "readme.xm$", false, false},
        {"decoding, hard link at the unfinished metafile", "readme.xm$", true, false},
        {"correction, symbolic link at the metafile", "readme.xmf", false, true},
    };
    constexpr int runs = 40;
    for (const swap_case& c : cases) {
        SCOPED_TRACE(c.what);
        transfer t(3 * 20 * 62, {"-s", "20"});
        const std::string decoy_text = "the victim's own file\n";
        for (const char* part : {"readme.p01", "readme.p02", "readme.p03"}) t.send(part);
        if (c.correction) t.spoil_line("readme.p02", 3);
        for (int run = 0; run < runs; ++run) {
            scratch_dir receiver;
            const std::string decoy = receiver / "decoy";
            write_file(decoy, decoy_text);
            for (const char* part : {"readme.p01", "readme.p02", "readme.p03"})
                write_file(receiver / part, read_file(t.receiver / part));
            if (c.correction) {
                ASSERT_EQ(run_xavro({"readme"}, receiver.path()).exit_code, 11);
                write_file(t.sender / "readme.err", read_file(receiver / "readme.err"));
                ASSERT_EQ(run_xavro({"readme.err"}, t.sender.path()).exit_code, 0);
                write_file(receiver / "readme.cor", read_file(t.sender / "readme.cor"));
            }
            run_output result;
            {
                link_flipper flipper(decoy, receiver / c.name, c.hard);
                result = run_xavro({"readme"}, receiver.path());
            }
            EXPECT_EQ(read_file(decoy), decoy_text) << result.console;
            if (result.exit_code == 0) {
                const std::string output = receiver / "readme.txt";
                EXPECT_FALSE(std::filesystem::is_symlink(output)) << result.console;
                EXPECT_EQ(read_file(output), t.original);
            }
        }
    }
}

}  // namespace
}  // namespace xavro::testing

// Short names and the overwrite query, answered from a prepared standard input.
#include <gtest/gtest.h>

#include "support/system_calls.h"

#include <string>

#include "files/files.h"
#include "files_test_support.h"

namespace xavro::testing {
namespace {

// Runs reduce_short_name over a table of names, then drives ask_overwrite with scripted keys and
// compares its result, the path it leaves, the console text and the "always" flag. The query tests
// share a fixture that gives each of them a new directory with two existing files and one free
// name. Keys come from stdin_from and output goes to console_capture. A console_capture resets the
// run settings when it is built, so a test that changes a setting does so after building one.
TEST(FilesShortNames, ReductionTable) {
    struct name_case {
        std::string name, ext, short_name, short_ext;
    };
    // Letters become lower case, the name is cut to eight characters, and the extension loses its
    // dot and is cut to three: "LONGFILENAME" with ".HTML" gives "longfile" and "htm". A refused
    // character becomes one underscore, as does each byte above 0x7F. The literal with \xFF is
    // split before "b" because the escape would otherwise take the b as another hex digit.
    const name_case cases[] = {
        {"Read Me!", ".Text", "read_me!", "tex"},
        {"archive.tar", ".gz", "archive_", "gz"},
        {"LONGFILENAME", ".HTML", "longfile", "htm"},
        {"notes", ".", "notes", ""},
        {"", "", "", ""},
        {"a\xE4\xFF"
         "b",
         ".\x81x", "a__b", "_x"},
        {"#$%-_`!9", ".Z~", "#$%-_`!9", "z_"},
        {"\"&'()*+,", ".:;<", "________", "___"},
        {"=>?@[]\\^", ".{|}", "________", "___"},
        {"tab\there\x7F", ".c/d", "tab_here", "c_d"},
    };
    for (const auto& c : cases) {
        // Copies, because reduce_short_name changes both arguments in place and the table is
        // const.
        std::string name = c.name, ext = c.ext;
        reduce_short_name(name, ext);
        EXPECT_EQ(name, c.short_name) << c.name;
        EXPECT_EQ(ext, c.short_ext) << c.name;
    }
}

class FilesOverwrite : public ::testing::Test {
protected:
    // Only two of the three paths get a file; "fresh" stays free so that a typed name can be
    // accepted without a further query.
    void SetUp() override {
        write_file(existing, "old");
        write_file(taken, "taken");
    }
    // The text stops behind the key list, since the word for the chosen answer is echoed on the
    // same line.
    std::string query(const std::string& path) {
        return "\a\nOutputfile '" + path + "' already exists, overwrite? [y/n/a] ";
    }
    // Begins with the "no" echoed for the key, so it follows query() directly. The tests expect it
    // only where a new name is offered.
    static std::string prompt(int max) {
        return "no\nEnter new name (max " + std::to_string(max) + " chars)\nor simply press ENTER to break : ";
    }

    // Has to stand before the three paths: members are initialized in the order of declaration,
    // and the paths are built from it.
    scratch_dir dir;
    const std::string existing = dir / "out.txt";
    const std::string taken = dir / "taken.txt";
    const std::string fresh = dir / "new.txt";
};

TEST_F(FilesOverwrite, AnswersFromKeys) {
    struct answer_case {
        const char* what;
        std::string keys;
        new_name offer;
        overwrite_answer result;
        std::string path;  // after the call
        std::string output;
        bool always;
    };
    // In the case with the keys "n", the taken name, ENTER and "y", the n declines the first path,
    // the typed name exists and is queried in turn, and y confirms it. The path is then the taken
    // name, and the output holds both queries with one prompt between them.
    const answer_case cases[] = {
        {"yes", "y", new_name::not_offered, overwrite_answer::confirmed, existing, query(existing) + "yes\n\n", false},
        {"upper-case yes", "Y", new_name::offered, overwrite_answer::confirmed, existing, query(existing) + "yes\n\n",
         false},
        {"other keys ignored", "x \n?y", new_name::not_offered, overwrite_answer::confirmed, existing,
         query(existing) + "yes\n\n", false},
        {"always", "a", new_name::not_offered, overwrite_answer::confirmed, existing, query(existing) + "always\n\n",
         true},
        {"no", "n", new_name::not_offered, overwrite_answer::declined, existing, query(existing) + "no\nBreak.\n",
         false},
        {"end of input is no", "", new_name::not_offered, overwrite_answer::declined, existing,
         query(existing) + "no\nBreak.\n", false},
        {"end of input after ignored keys", "xz", new_name::not_offered, overwrite_answer::declined, existing,
         query(existing) + "no\nBreak.\n", false},
        {"no, then ENTER alone", "n\n", new_name::offered, overwrite_answer::declined, existing,
         query(existing) + prompt(510) + "Break.\n", false},
        {"no, then end of input", "n", new_name::offered, overwrite_answer::declined, existing,
         query(existing) + prompt(510) + "Break.\n", false},
        {"no, then blanks and end of input", "n  \t", new_name::offered, overwrite_answer::declined, existing,
         query(existing) + prompt(510) + "Break.\n", false},
        {"end of input with a new name allowed", "", new_name::offered, overwrite_answer::declined, existing,
         query(existing) + prompt(510) + "Break.\n", false},
        {"a free new name, blanks around it left out", "n " + fresh + " \t\n", new_name::offered,
         overwrite_answer::confirmed, fresh, query(existing) + prompt(510) + "\n", false},
        {"a new name that exists is asked again", "n" + taken + "\ny", new_name::offered, overwrite_answer::confirmed,
         taken, query(existing) + prompt(510) + "\n" + query(taken) + "yes\n\n", false},
        {"a taken name, then a free one", "n" + taken + "\nn" + fresh + "\n", new_name::offered,
         overwrite_answer::confirmed, fresh, query(existing) + prompt(510) + "\n" + query(taken) + prompt(510) + "\n",
         false},
    };
    for (const auto& c : cases) {
        console_capture console;
        stdin_from input(c.keys);
        // A new object for each case; the "always" answer of one case would otherwise settle the
        // cases behind it without reading a key.
        overwrite_queries queries;
        std::string path = existing;
        // The limit of 510 has to agree with the prompt(510) in the expected texts. The null
        // pointer means there is no caller's stream to close.
        EXPECT_EQ(ask_overwrite(queries, nullptr, path, c.offer, 510), c.result) << c.what;
        EXPECT_EQ(path, c.path) << c.what;
        EXPECT_EQ(console.text(), c.output) << c.what;
        EXPECT_EQ(queries.always, c.always) << c.what;
        // What the run settings say stays as start-up left it.
        EXPECT_FALSE(settings.assume_yes) << c.what;
    }
}

TEST_F(FilesOverwrite, TypedNameIsCutToMaxLength) {
    console_capture console;
    const std::string typed = dir / "abcdefghijkl";
    // Four less than the typed path, so "ijkl" falls away and the path ends in "abcdefgh". The
    // blanks typed before the name do not count towards the limit.
    const int max = static_cast<int>(typed.size()) - 4;
    stdin_from input("n   " + typed + "\nnext");
    overwrite_queries queries;
    std::string path = existing;
    EXPECT_EQ(ask_overwrite(queries, nullptr, path, new_name::offered, max), overwrite_answer::confirmed);
    EXPECT_EQ(path, typed.substr(0, static_cast<std::size_t>(max)));
    EXPECT_EQ(console.text(), query(existing) + prompt(max) + "\n");
    // The rest of the typed line is consumed, nothing more.
    EXPECT_EQ(input.rest(), "next");
}

TEST_F(FilesOverwrite, DecliningClosesTheCallersStream) {
    for (const new_name offer : {new_name::not_offered, new_name::offered}) {
        console_capture console;
        // Where a new name is offered, the ENTER behind the n answers the name prompt with
        // nothing, which declines as well.
        stdin_from input(offer == new_name::offered ? "n\n" : "n");
        // Opened by descriptor rather than with fopen, because the number is still needed after
        // the call to ask the system whether it is open.
        const int fd = open(XAVRO_TEST_ON_WINDOWS ? "NUL" : "/dev/null", O_RDONLY);
        std::FILE* log = fdopen(fd, "r");
        ASSERT_NE(log, nullptr);
        overwrite_queries queries;
        std::string path = existing;
        EXPECT_EQ(ask_overwrite(queries, log, path, offer, 12), overwrite_answer::declined);
#if defined(_WIN32)
        EXPECT_EQ(_get_osfhandle(fd), -1) << "stream still open";
#else
        // F_GETFD fails with -1 on a descriptor that is closed, so this passes only if declining
        // closed the stream.
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "stream still open";
#endif
    }
}

TEST_F(FilesOverwrite, NoQueryForMissingFileOrAssumeYes) {
    overwrite_queries queries;
    {
        console_capture console;
        std::string path = fresh;
        EXPECT_EQ(ask_overwrite(queries, nullptr, path, new_name::offered, 510), overwrite_answer::go_ahead);
        EXPECT_EQ(console.text(), "");
    }
    {
        console_capture console;
        // Set after the capture is built, since its constructor resets the settings.
        start_up_settings().assume_yes = true;
        std::string path = existing;
        EXPECT_EQ(ask_overwrite(queries, nullptr, path, new_name::offered, 510), overwrite_answer::go_ahead);
        EXPECT_EQ(console.text(), "\a\nExisting '" + existing + "' overwritten with new file.\n");
    }
    {
        // The message file of -q gets no bell, and its line ends are CR LF.
        console_capture console;
        start_up_settings().assume_yes = true;
        start_up_settings().console_is_file = true;
        std::string path = existing;
        EXPECT_EQ(ask_overwrite(queries, nullptr, path, new_name::offered, 510), overwrite_answer::go_ahead);
        start_up_settings().console_is_file = false;
        EXPECT_EQ(console.text(), "Existing '" + existing + "' overwritten with new file.\r\n");
    }
}

// "always" holds for the rest of the run that was told it, and for no
// other run: the next run asks again.
TEST_F(FilesOverwrite, AlwaysAnswersTheLaterQueriesOfItsRun) {
    console_capture console;
    // The first query takes the "a"; the "n" has to be still unread after the second call, which
    // shows that no key was asked for.
    stdin_from input("an");
    overwrite_queries run;
    std::string first = existing;
    EXPECT_EQ(ask_overwrite(run, nullptr, first, new_name::not_offered, 12), overwrite_answer::confirmed);
    std::string second = taken;
    // This file exists, so go_ahead comes from the remembered answer and not from a free name.
    EXPECT_EQ(ask_overwrite(run, nullptr, second, new_name::not_offered, 12), overwrite_answer::go_ahead);
    EXPECT_EQ(console.text(),
              query(existing) + "always\n\n" + "\a\nExisting '" + taken + "' overwritten with new file.\n");
    EXPECT_EQ(input.rest(), "n");

    overwrite_queries next_run;
    std::string again = existing;
    // rest() has read the "n" by now, so this run meets the end of input, which counts as no.
    EXPECT_EQ(ask_overwrite(next_run, nullptr, again, new_name::not_offered, 12), overwrite_answer::declined);
    EXPECT_EQ(input.rest(), "");
    EXPECT_FALSE(settings.assume_yes);
}

}  // namespace
}  // namespace xavro::testing

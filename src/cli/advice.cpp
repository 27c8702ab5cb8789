// What a receiver does next after a decoding that left lines missing: the
// files that hold what arrived, and the commands that finish the transfer.
#include <string>

#include "base/console.h"
#include "base/paths.h"
#include "cli/dispatch.h"
#include "files/files.h"

namespace xavro {
namespace {

// A name as the user types it into the shell: quoted when it holds
// anything beyond letters, digits and the usual punctuation of paths.
std::string shell_word(const std::string& word) {
    bool plain = !word.empty();
    for (const char c : word) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-' || c == '/' || c == '~' || c == ':' || c == '\\';
        if (!safe) plain = false;
    }
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

void advise_after_incomplete_decoding(const job_parameters& job) {
    const path_parts parts = split_path(job.input_name);
    std::string short_name = parts.name, short_ext = parts.ext;
    reduce_short_name(short_name, short_ext);
    const std::string metafile = find_file_any_case(join_path(settings.output_dir, short_name + ".xmf"));
    const std::string report = join_path(settings.output_dir, short_name + ".err");
    const std::string correction = parts.drive + parts.dir + short_name + ".cor";
    // Only files that are there are named: a report that could not be
    // written has had its own message.
    if (file_missing(metafile) || file_missing(report)) return;
    const std::string command = "xavro " + shell_word(parts.drive + parts.dir + parts.name) +
                                (job.output_dir_from_input ? " -g" : "");
    say("\nWhat arrived is kept in '%s'; the error report '%s' lists what is missing.\n"
        "Next: send '%s' back to the sender. When the correction file '%s'\n"
        "arrives, save it beside '%s' and run: %s\n",
        metafile.c_str(), report.c_str(), report.c_str(), correction.c_str(), metafile.c_str(), command.c_str());
    if (settings.sysop != sysop_state::off) say("Parts that arrive later are read in by the same command.\n");
}

}  // namespace xavro

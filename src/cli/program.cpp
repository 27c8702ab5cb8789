// The program entry: console, banner, help, start-up, the one job of the run,
// and the clean-up that turns the job's result into the exit status.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "base/console.h"
#include "base/paths.h"
#include "base/text_io.h"
#include "cli/cli.h"
#include "cli/dispatch.h"
#include "correction/correction.h"
#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "extract/extract.h"
#include "files/files.h"
#include "platform/platform.h"

namespace xavro {
namespace {

constexpr std::size_t box_width = 52;

constexpr bool built_for_windows = system_name[0] == 'W';

constexpr const char* box_lines[] = {
    "     XAVRO - file converter for store & forward     ",
    built_for_windows ? "              Version 2.1 for Windows               "
                      : "               Version 2.1 for Linux                ",
    "             released 22 December 2026              ",
};
constexpr const char* version_notice = built_for_windows ? "[XAVRO v2.1 for Windows, released 22 December 2026]"
                                                         : "[XAVRO v2.1 for Linux, released 22 December 2026]";

// From the build, so that a package and the program never disagree.
constexpr const char* program_version = XAVRO_VERSION;

constexpr bool all_box_lines_fit() {
    for (const char* line : box_lines) {
        std::size_t length = 0;
        while (line[length]) ++length;
        if (length != box_width) return false;
    }
    return true;
}
static_assert(all_box_lines_fit(), "every text line of the banner box fills it exactly");

struct box_glyphs {
    const char* top_left;
    const char* horizontal;
    const char* top_right;
    const char* vertical;
    const char* bottom_left;
    const char* bottom_right;
};

// The same double-line box: as code-page-437 bytes, or as the matching
// characters for a terminal that speaks UTF-8 (the raw bytes would show as
// replacement characters there).
constexpr box_glyphs cp437_box = {"\xC9", "\xCD", "\xBB", "\xBA", "\xC8", "\xBC"};
constexpr box_glyphs unicode_box = {"\u2554", "\u2550", "\u2557", "\u2551", "\u255A", "\u255D"};

void print_banner() {
    if (settings.console_redirected) {
        say("\n%s\n", version_notice);
        return;
    }
    const box_glyphs& box = terminal_is_utf8() ? unicode_box : cp437_box;
    std::string border;
    for (std::size_t i = 0; i < box_width; ++i) border += box.horizontal;
    say("\n");
    say("%s%s%s\n", box.top_left, border.c_str(), box.top_right);
    for (const char* line : box_lines) say("%s%s%s\n", box.vertical, line, box.vertical);
    say("%s%s%s\n", box.bottom_left, border.c_str(), box.bottom_right);
}

constexpr const char* help_entries[] = {
    "\n",
    "Commands (more exact descriptions, see manual): \n",
    "\n",
    "xavro file   <-- 'file' must not carry an extension (.xav/.p01/.cor etc.)\n",
    "  Automagic mode. XAVRO will look for the right files and try to decode\n",
    "  and correct, if possible. If a non-XAVRO file named 'file' exists, XAVRO\n",
    "  will encode it.\n",
    "\n",
    "xavro file.txt\n",
    "  Encode 'file.txt' (automatically split into 10K chunks).\n",
    "\n",
    "  Valid options for encoding:\n",
    "\n",
    "  -s 30      30 lines/part (max 512 lines/part).\n",
    "  -sp 3      3 parts of roughly equal size (max 255 parts).\n",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one entry of two lines, never split by a page
    "  -sb 3000   No file over 3000 bytes: parts, recovery files, and the\n"
    "             correction files of 'xavro file.err -sb 3000' (max 36000).\n",
    "  -r 5-10    When encoding, only create part 5 through 10. Be sure to split\n",
    "             the same way as for the first upload!\n",
    "  -t /ex     Append string '/ex' to encoded files (BBS file termination).\n",
    "  -j         Join all parts into a single output file 'file.upl'.\n",
    "  -tb file   Get head and footlines from format file 'file' when encoding.\n",
    "             Produces ready-for-upload files. See manual.\n",
    "\n",
    built_for_windows ? "xavro file.err c:\\pr\\\n" : "xavro file.err ~/pr/\n",
    built_for_windows ? "  Create correction file. Look for original unencoded file in 'c:\\pr\\'.\n"
                      : "  Create correction file. Look for original unencoded file in '~/pr/'.\n",
    "  Omit path of original unencoded file, if it's in the current directory.\n",
    "\n",
    "xavro file.cor\n",
    "  Apply correction file 'file.cor' to the metafile 'file.xmf' (what\n"
    "  'xavro file' does by itself when 'file.cor' is there).\n",
    "\n",
    "xavro file.err file2.err -j\n",
    "  Add contents of error report 'file2.err' to error report 'file.err'.\n",
    "  If second filename is omitted, XAVRO will look for 'file.e01', 'file.e02'\n",
    "  etc and add their contents to 'file.err' (automatic multiple join).\n"
    "  Joining of err-files is necessary for producing collective cor-files.\n",
    "\n",
    "xavro file.xmf\n",
    "  Create new error report from metafile, if it's been accidentally erased.\n",
    "\n",
    "xavro logfile -x text\n",
    "  Extract XAVRO files from 'logfile'. Only extract a file, if its name\n",
    "  contains 'text'. Omit 'text' to extract all files in 'logfile'.\n",
    "\n",
    "Other Options:\n",
    "\n",
    "-k    Automatically kill all obsolete files.\n",
    "-p    Use Packet line separator CR for encoded files. Should be used,\n",
    "      when uploading files to the BBS in binary mode! See manual.\n",
    "-y    Assume YES on all queries.\n",
    // Added after the others, so that the pages still break where they did.
    "-ka   As -k, but try every number up to ff, whatever the gaps.\n",
    "-c    'xavro file.p03 -c': apply an encoded file as a correction.\n",
    "-f    Force a correction without CRC line or with another timestamp.\n",
    "-g    Write output into the input file's directory.\n",
    "-q    All console output into 'xavro.out'; every query counts as YES.\n",
    "-x    'xavro logfile -x': extract from a log (as above).\n",
    "-#    Encoding: also write the file list 'xavro.fls'.\n",
    "-sysop  Decode single parts and incomplete sets, keeping what arrived.\n",
    "-fec 10   Encoding: also write recovery files name.f01 ... (10 recovery\n",
    "          lines per 100 lines); missing lines are rebuilt from them.\n",
    "-fo 10    Encoding: write the recovery files alone, without the parts.\n",
    "-h, --help     Show this help.\n",
    "-V, --version  Show name and version.\n",
    "\n",
    // The Windows zip carries the manual as xavro.txt beside the program.
    built_for_windows ? "Please read the manual (xavro.txt) for all commands and options.\n"
                      : "Please read the manual page (man xavro) for all commands and options.\n",
    "\n",
};
static_assert(std::size(help_entries) == 64);

// The pages fill the terminal's rows, less the one the prompt takes; a
// terminal that tells no size counts as the classic 25 rows. The banner
// already took 6 rows of the first page (its box and the empty row above).
constexpr int banner_lines = 6;
constexpr int classic_rows = 25;

int lines_in(const char* entry) {
    int lines = 0;
    for (; *entry; ++entry) lines += *entry == '\n' ? 1 : 0;
    return lines;
}

// False when the reader pressed q: the rest of the help is not wanted.
bool wait_for_return() {
    say("Press RETURN to continue, q to quit....\r");
    flush_console();
    std::fflush(stdout);
    int key = read_key_no_echo();
    // A zero announces an extended key whose code follows.
    if (key == 0) (void)read_key_no_echo();
    discard_pending_input();
    say("                                        \r");
    return key != 'q' && key != 'Q';
}

result_code print_help() {
    const int rows = terminal_rows();
    const int page = (rows > banner_lines + 2 ? rows : classic_rows) - 1;
    int lines = banner_lines;
    for (const char* entry : help_entries) {
        const int entry_lines = lines_in(entry);
        if (lines + entry_lines > page && !settings.assume_yes) {
            if (!wait_for_return()) return result_code::ok;
            lines = 0;
        }
        lines += entry_lines;
        say("%s", entry);
    }
    return result_code::ok;
}

// Under -q the messages go to "xavro.out", created new: a link left at the
// name is replaced, never written through. False when it cannot be created.
bool open_console_file() {
    std::FILE* file = replace_with_new_file("xavro.out");
    if (!file) return false;
    start_up_settings().console = file;
    start_up_settings().console_is_file = true;
    return true;
}

// The run stops before any file is touched when memory is this short.
bool memory_available() {
    void* volatile probe = std::malloc(50000);
    if (!probe) return false;
    std::free(probe);
    return true;
}

result_code run_job(job_kind kind, const job_parameters& job, index_info& info, overwrite_queries& queries) {
    switch (kind) {
    case job_kind::extract:
        return extract_files(job.input_name, job.second_name, queries);
    case job_kind::automagic:
        return run_automagic(job.input_name, info, queries);
    case job_kind::encode:
        return encode_file(job, queries);
    case job_kind::apply_encoded:
        return apply_corrections(job.input_name, source_kind::encoded_files, correction_messages::all, info, queries);
    case job_kind::join_reports:
        return join_error_reports(job.input_name, job.second_name);
    case job_kind::apply_correction:
        return apply_corrections(job.input_name, source_kind::correction_files, correction_messages::all, info,
                                 queries);
    case job_kind::recreate_report:
        return recreate_error_report(job.input_name, info);
    }
    return result_code::ok;
}

constexpr int lock_wait_ms = transfer_lock_wait_ms;

// The lock of the transfer a job works on, beside the files it writes: the
// metafile, the decoded file, reports or correction files. Jobs that write
// none of these (plain encoding, extraction) take none. Empty for those.
std::string transfer_lock_path(job_kind kind, const job_parameters& job) {
    const path_parts parts = split_path(job.input_name);
    std::string name = parts.name, ext = parts.ext;
    reduce_short_name(name, ext);
    switch (kind) {
    case job_kind::automagic:
    case job_kind::apply_encoded:
    case job_kind::apply_correction:
    case job_kind::recreate_report:
        return join_path(settings.output_dir, name + transfer_lock_ext);
    case job_kind::join_reports:
        return parts.drive + parts.dir + name + transfer_lock_ext;
    case job_kind::encode:
        if (starts_with_ignoring_case(parts.ext, ".err"))
            return join_path(settings.output_dir, name + transfer_lock_ext);
        return {};
    case job_kind::extract:
        return {};
    }
    return {};
}

// Two runs on one transfer would each lose what the other wrote: the second
// waits a little for the first, then stops without touching the set.
result_code run_locked_job(job_kind kind, const job_parameters& job, index_info& info, overwrite_queries& queries) {
    const std::string lock_path = transfer_lock_path(kind, job);
    if (lock_path.empty()) return run_job(kind, job, info, queries);
    file_lock lock;
    lock_status status = take_file_lock(lock, lock_path, 0);
    if (status == lock_status::busy) {
        say("Another run of XAVRO works on '%s'; waiting for it...\n", printable(job.input_name).c_str());
        flush_console();
        status = take_file_lock(lock, lock_path, lock_wait_ms);
    }
    if (status != lock_status::taken) {
        if (status == lock_status::busy)
            say("\a'%s' is still in use by another run of XAVRO. Nothing was changed. Break.\n",
                printable(job.input_name).c_str());
        else if (status == lock_status::foreign)
            say("\a'%s' belongs to another user (uid %ld), not to you: a run of theirs may hold\n"
                "this transfer. Ask its owner, or move the transfer to a directory of your own.\n"
                "Nothing was changed. Break.\n",
                printable(lock_path).c_str(), lock.foreign_owner);
        else
            say("\a'%s': Can't lock. The job makes this file while it runs: the directory must be\n"
                "writable and the name free. Nothing was changed. Break.\n",
                printable(lock_path).c_str());
        return result_code::cannot_open;
    }
    // The lock goes with `lock` on every way out, a failed write included.
    return run_job(kind, job, info, queries);
}

// A path the system cannot take whole is refused: cut, it would name
// another file or directory.
bool path_too_long(const std::optional<std::string>& path) {
    if (!path || path_length(*path) <= longest_path()) return false;
    say("\aPath too long (%zu characters, at most %zu): '%s...'. Break.\n", path_length(*path), longest_path(),
        printable(path->substr(0, 60)).c_str());
    return true;
}

// On Windows a device name (con, nul.txt, com1.p01) opens the device in
// whatever directory it stands: no file of the program can have it, and
// the job would fail on its first file with a message about another one.
bool refuse_device_name(const std::string& path) {
    if (!built_for_windows) return false;
    const path_parts parts = split_path(path);
    const std::string file = parts.name + parts.ext;
    std::string stem = file.substr(0, file.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (!is_device_stem(stem)) return false;
    say("\a'%s': Windows keeps the name '%s' for a device (CON, PRN, AUX, NUL, COM1 ... COM9,\n"
        "LPT1 ... LPT9), whatever follows its dot: no file can have it. Break.\n",
        printable(path).c_str(), printable(stem).c_str());
    if (parts.ext.empty())
        say("Parts of a file of that name are sent as '%s_.p01' ... or '%s_.xav': run 'xavro %s_'.\n",
            printable(to_lower(stem)).c_str(), printable(to_lower(stem)).c_str(),
            printable(parts.drive + parts.dir + to_lower(stem)).c_str());
    return true;
}

result_code start_job(const job_parameters& typed) {
    // The paths the job prints carry the system's separator alone; the text
    // names must contain for extraction is no path.
    job_parameters job = typed;
    job.input_name = with_system_separators(job.input_name);
    if (job.second_name && !job.extract_mode) job.second_name = with_system_separators(*job.second_name);
    if (job.format_file) job.format_file = with_system_separators(*job.format_file);
    if (path_too_long(job.input_name) || path_too_long(job.second_name)) return result_code::cannot_open;
    if (refuse_device_name(job.input_name)) return result_code::cannot_open;
    std::unique_ptr<index_info> info;
    if (memory_available()) info.reset(new (std::nothrow) index_info);
    if (!info) {
        say("\aArgh error: Not enough memory present! Can't continue.....\n");
        return result_code::out_of_memory;
    }
    start_up_settings().io_buffer_size = 16384;
    if (job.output_dir_from_input) {
        const path_parts parts = split_path(job.input_name);
        start_up_settings().output_dir = parts.drive + parts.dir;
    }
    const job_kind kind = choose_job(job, settings.sysop);
    overwrite_queries queries;
    const result_code result = run_locked_job(kind, job, *info, queries);
    if (kind == job_kind::automagic && result == result_code::decoding_incomplete)
        advise_after_incomplete_decoding(job);
    return result;
}

// Closes the message file and makes sure everything said reached its place:
// a run whose output was lost (full disk, closed pipe) must not report success.
result_code finish_run(result_code result) {
    flush_console();
    bool written = true;
    if (settings.console_is_file) {
        if (std::ferror(settings.console)) written = false;
        if (std::fclose(settings.console) != 0) written = false;
        start_up_settings().console = stdout;
        start_up_settings().console_is_file = false;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) written = false;
    if (!written && result == result_code::ok) return result_code::write_failed;
    return result;
}

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// ".e01", ".E1F": the second character followed by two hexadecimal digits.
bool numbered_extension(const std::string& ext, char letter) {
    return ext.size() >= 4 && std::tolower(static_cast<unsigned char>(ext[1])) == letter && is_hex_digit(ext[2]) &&
           is_hex_digit(ext[3]);
}

bool begins_with(const std::string& ext, const char* prefix) { return starts_with_ignoring_case(ext, prefix); }

struct dispatch_facts {
    const job_parameters& job;
    const std::string& ext;
    sysop_state sysop;
    bool (*input_missing)(const std::string&);
};

struct dispatch_rule {
    bool (*applies)(const dispatch_facts&);
    job_kind kind;
};

// The first rule that applies decides. A name without extension is the
// receiver's "decode this", unless such a file exists: then it is encoded.
constexpr dispatch_rule dispatch_rules[] = {
    {[](const dispatch_facts& f) { return f.job.extract_mode; }, job_kind::extract},
    {[](const dispatch_facts& f) { return f.ext.empty() && f.input_missing(f.job.input_name); }, job_kind::automagic},
    {[](const dispatch_facts& f) { return f.ext.empty(); }, job_kind::encode},
    {[](const dispatch_facts& f) { return f.job.correct_from_parts; }, job_kind::apply_encoded},
    {[](const dispatch_facts& f) {
         return f.job.join_parts && (begins_with(f.ext, ".err") || numbered_extension(f.ext, 'e'));
     },
     job_kind::join_reports},
    {[](const dispatch_facts& f) { return begins_with(f.ext, ".cor") || numbered_extension(f.ext, 'c'); },
     job_kind::apply_correction},
    {[](const dispatch_facts& f) { return f.sysop != sysop_state::off; }, job_kind::automagic},
    {[](const dispatch_facts& f) { return begins_with(f.ext, ".xav") || begins_with(f.ext, ".p01"); },
     job_kind::automagic},
    {[](const dispatch_facts& f) { return begins_with(f.ext, ".xmf"); }, job_kind::recreate_report},
    {[](const dispatch_facts& f) { return equals_ignoring_case(f.ext, ".x"); }, job_kind::extract},
};

}  // namespace

job_kind choose_job(const job_parameters& job, sysop_state sysop, bool (*input_missing)(const std::string&)) {
    const std::string ext = split_path(job.input_name).ext;
    const dispatch_facts facts{job, ext, sysop, input_missing};
    for (const dispatch_rule& rule : dispatch_rules)
        if (rule.applies(facts)) return rule.kind;
    // Anything else is a file to encode; the encoder itself turns an error
    // report into correction files.
    return job_kind::encode;
}

int run_program(int argc, const char* const* argv) {
    prepare_console();
    const job_parameters job = parse_options(argc, argv);
    const bool console_file_failed = job.quiet_to_file && !open_console_file();
    if (!is_terminal(settings.console)) {
        start_up_settings().assume_yes = true;
        start_up_settings().console_redirected = true;
    }
    // Names are UTF-8; a Windows console of another code page shows them
    // in its own (elsewhere the text goes as it is).
    if (built_for_windows && !settings.console_redirected && !terminal_is_utf8())
        start_up_settings().console_text = console_text;
    if (job.version_asked && !job.help_asked) {
        say("xavro %s\n", program_version);
        return exit_status(finish_run(result_code::ok));
    }
    print_banner();
    if (console_file_failed) say("\aCan't create 'xavro.out'. Messages stay on the screen.\n");
    for (const std::string& word : job.unknown_options) say("\aUnknown option '%s' ignored.\n", word.c_str());
    for (const std::string& text : job.value_notes) say("%s", text.c_str());
    if (job.value_refused && !job.help_asked) return exit_status(finish_run(result_code::write_failed));
    result_code result = result_code::ok;
    // The one place where a failed write deep inside a job ends the run: its
    // message is out, and every lock and temporary file on the way has been
    // removed by its owner.
    try {
        result = job.input_name.empty() || job.help_asked ? print_help() : start_job(job);
    } catch (const write_failure&) {
        result = result_code::write_failed;
    }
    return exit_status(finish_run(result));
}

}  // namespace xavro

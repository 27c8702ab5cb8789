// The question before an existing output file is overwritten.
#include <cctype>
#include <cstdio>

#include "base/result.h"
#include "base/settings.h"
#include "base/console.h"
#include "base/text_io.h"
#include "files/files.h"
#include "platform/platform.h"

namespace xavro {
namespace {

void close_stream(std::FILE*& stream) {
    if (stream) std::fclose(stream);
    stream = nullptr;
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The answer key, upper case; end of input counts as "no", so that a closed
// standard input can never keep the query waiting.
int read_answer() {
    for (;;) {
        const int key = read_key_no_echo();
        if (key == EOF) return 'N';
        const int answer = std::toupper(static_cast<unsigned char>(key));
        discard_pending_input();
        if (answer == 'Y' || answer == 'N' || answer == 'A') return answer;
    }
}

// The new name as typed: the whole line ("second copy.tar.gz"), without
// the blanks around it, cut to max_length bytes (never inside a character
// of several bytes). False when the user pressed ENTER alone, typed only
// blanks, or the input ended.
bool read_new_name(std::string& name, int max_length) {
    std::string line;
    const bool typed = read_typed_line(line);
    discard_pending_input();
    if (!typed) return false;
    std::size_t first = 0, end = line.size();
    while (first < end && is_blank(static_cast<unsigned char>(line[first]))) ++first;
    while (end > first && is_blank(static_cast<unsigned char>(line[end - 1]))) --end;
    if (first == end) return false;
    name = line.substr(first, end - first);
    if (name.size() > static_cast<std::size_t>(max_length)) {
        std::size_t cut = static_cast<std::size_t>(max_length);
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return true;
}

// Whether a name is taken, looked at without opening it (a named pipe
// would keep the probe waiting). A link, even a dangling one, is taken: it
// is replaced, never written through. What no file can replace (a
// directory, a pipe, a device) is no question for the user: the caller's
// creation refuses it with its own message.
bool name_taken(const std::string& path) {
    const path_kind kind = probe_path(path);
    return kind == path_kind::regular || kind == path_kind::link;
}

}  // namespace

void say_overwritten(const std::string& path) {
    if (settings.console_is_file) say("Existing '%s' overwritten with new file.\n", printable(path).c_str());
    else say("\a\nExisting '%s' overwritten with new file.\n", printable(path).c_str());
}

overwrite_answer ask_overwrite(overwrite_queries& queries, std::FILE* to_close, std::string& path, new_name offer,
                               int max_length, overwrite_notice notice) {
    if (!name_taken(path)) return overwrite_answer::go_ahead;

    for (;;) {
        if (settings.assume_yes || queries.always) {
            if (notice == overwrite_notice::when_replaced) return overwrite_answer::assumed_yes;
            say_overwritten(path);
            return overwrite_answer::go_ahead;
        }

        say("\a\nOutputfile '%s' already exists, overwrite? [y/n/a] ", printable(path).c_str());
        flush_console();
        const int answer = read_answer();
        if (answer == 'Y') {
            say("%s\n", "yes");
            say("\n");
            return overwrite_answer::confirmed;
        }
        if (answer == 'A') {
            say("%s\n", "always");
            queries.always = true;
            say("\n");
            return overwrite_answer::confirmed;
        }
        if (offer == new_name::not_offered) {
            say("%s\n", "no");
            say("Break.\n");
            close_stream(to_close);
            return overwrite_answer::declined;
        }

        say("%s\nEnter new name (max %d chars)\n", "no", max_length);
        say("or simply press ENTER to break : ");
        flush_console();
        std::string typed;
        if (!read_new_name(typed, max_length)) {
            say("Break.\n");
            close_stream(to_close);
            return overwrite_answer::declined;
        }
        path = typed;
        say("\n");
        if (!name_taken(path)) return overwrite_answer::confirmed;
    }
}

}  // namespace xavro

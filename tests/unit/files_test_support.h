// Console capture and standard-input redirection for the file-service tests.
#pragma once

#include "support/system_calls.h"
#if !defined(_WIN32)
#include <stdio_ext.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "support/test_support.h"

namespace xavro::testing {

// Points the console stream at memory for the object's lifetime; the run
// settings start and end at their defaults.
class console_capture {
public:
    console_capture() {
        reset_settings();
        start_up_settings().console = stream_.get();
    }
    ~console_capture() {
        start_up_settings().console = stdout;
        start_up_settings().console_is_file = false;
        reset_settings();
    }
    console_capture(const console_capture&) = delete;
    console_capture& operator=(const console_capture&) = delete;

    std::string text() { return stream_.text(); }

private:
    memory_stream stream_;
};

// Standard input reads `bytes` (from a file, not a terminal) for the
// object's lifetime.
class stdin_from {
public:
    explicit stdin_from(const std::string& bytes) {
        const std::string path = dir_ / "stdin";
        write_file(path, bytes);
        saved_ = dup(STDIN_FILENO);
        const int fd = open(path.c_str(), O_RDONLY);
        discard_stdin_buffer();
        dup2(fd, STDIN_FILENO);
        close(fd);
        std::clearerr(stdin);
    }
    ~stdin_from() {
        discard_stdin_buffer();
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        std::clearerr(stdin);
    }
    stdin_from(const stdin_from&) = delete;
    stdin_from& operator=(const stdin_from&) = delete;

    // What the program left unread.
    std::string rest() {
        std::string left;
        for (int c; (c = std::getchar()) != EOF;) left.push_back(static_cast<char>(c));
        return left;
    }

private:
    static void discard_stdin_buffer() {
#if defined(_WIN32)
        std::fflush(stdin);  // empties an input stream's buffer in this C library
#else
        __fpurge(stdin);
#endif
    }
    scratch_dir dir_;
    int saved_ = -1;
};

}  // namespace xavro::testing

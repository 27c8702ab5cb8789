// Splitting paths, joining them with the output directory, the numbered
// names of a transfer's files, and comparing names without regard to case.
#pragma once

#include <string>

namespace xavro {

struct path_parts {
    std::string drive;  // "c:" or empty
    std::string dir;    // through the last "/" or "\", or empty
    std::string name;
    std::string ext;  // from the last "." of the final component, or empty
};

// Drive: the first two characters when the second is ":". Directory: through
// the last "/" or "\". Name and extension: split at the last "." after that.
// Name and extension are each cut to 255 characters (the longest name a
// directory entry takes); the directory is kept whole.
path_parts split_path(const std::string& path);

// "dir" with "/" appended (on Windows "\") unless it is empty or already
// ends in one (on Windows also in "\", or is a drive alone, "d:"): a
// directory as the user typed it.
std::string directory_prefix(const std::string& dir);

// A path as this system writes it: on Windows every "/" becomes "\" (both
// name the same directories there), so that the paths the program prints
// carry one kind of separator; elsewhere the path as it is.
std::string with_system_separators(std::string path);

// `name` inside `dir` ("" for the current directory), where `dir` is the
// directory part of a path as split_path gives it (ending in "/" or "\").
std::string join_path(const std::string& dir, const std::string& name);

// The highest number a transfer's numbered files carry: part, correction
// file, error report and recovery file ff.
inline constexpr unsigned last_file_number = 0xFF;

// `stem` + "." + `letter` + two lower-case hexadecimal digits: the name of
// part, correction file, error report or recovery file number `number`
// (".p01", ".c0a"). Empty for 0 and for numbers past last_file_number, which
// no name carries: three characters of extension hold no more.
std::string numbered_name(const std::string& stem, char letter, unsigned number);

// Whether `stem` (a name without its extension) is one that Windows keeps
// for a device: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 … COM9 and LPT1 …
// LPT9, and COM¹ … COM³ and LPT¹ … LPT³ with superscript digits (UTF-8), in
// any case. Such a name is a device there whatever its extension.
bool is_device_stem(const std::string& stem);

// Case-insensitive comparisons of ASCII text.
bool equals_ignoring_case(const std::string& a, const std::string& b);
bool starts_with_ignoring_case(const std::string& text, const std::string& prefix);
std::string to_lower(std::string text);
std::string to_upper(std::string text);

}  // namespace xavro

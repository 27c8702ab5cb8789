// Whether a name still holds the file a run created or read, on POSIX
// systems.
#include <sys/stat.h>

#include "platform/platform.h"

namespace xavro {

// The stream is asked through fstat and the name through lstat, and equal device and inode numbers
// tie the two together. With a link count of 1 the matching name is the only one; a second hard
// link makes it 2 and the answer false.
bool names_only_this_file(std::FILE* file, const std::string& path) {
    struct stat open_info, name_info;
    // lstat: a link put at the name is not the file, whatever it points at.
    return file && fstat(fileno(file), &open_info) == 0 && lstat(path.c_str(), &name_info) == 0 &&
           S_ISREG(name_info.st_mode) && open_info.st_dev == name_info.st_dev && open_info.st_ino == name_info.st_ino &&
           open_info.st_nlink == 1;
}

// An unknown identity holds device 0 and index 0, so `known` is tested before any number is
// compared.
bool name_holds_only_file(const std::string& path, const file_identity& identity) {
    struct stat info;
    return identity.known && lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_dev) == identity.device &&
           static_cast<std::uint64_t>(info.st_ino) == identity.index && info.st_nlink == 1;
}

// Unlike identity_of_name this does not ask for a regular file: a stream on a pipe gets a known
// identity too.
file_identity identity_of_open_file(std::FILE* file) {
    struct stat info;
    if (!file || fstat(fileno(file), &info) != 0) return {};
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
}

file_identity identity_of_name(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
}

// Leaves the link count out: a file with two hard links passes here and fails
// name_holds_only_file.
bool name_holds_file(const std::string& path, const file_identity& identity) {
    struct stat info;
    return identity.known && lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_dev) == identity.device &&
           static_cast<std::uint64_t>(info.st_ino) == identity.index;
}

}  // namespace xavro

// Whether a path names a file that is already open, and creating a file
// whose name no file has yet.
#include "files/files.h"
#include "platform/platform.h"

namespace xavro {

bool same_file(std::FILE* open_file, const std::string& path) { return is_same_file(open_file, path); }

std::FILE* create_new_file(const std::string& path) { return open_new_file(path); }

}  // namespace xavro

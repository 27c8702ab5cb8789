// Whether a name stands for a file that can be read.
#include "platform/platform.h"

namespace xavro {

// Looked at before it is opened: opening a named pipe would wait for a
// writer. A pipe or device counts as present, so that whoever opens it next
// refuses it with a message instead of passing it by in silence.
bool file_missing(const std::string& path) {
    const path_kind kind = probe_target(path);
    if (kind == path_kind::missing || kind == path_kind::directory) return true;
    if (kind != path_kind::regular) return false;
    std::FILE* file = open_regular_for_reading(path);
    if (!file) return true;
    std::fclose(file);
    return false;
}

}  // namespace xavro

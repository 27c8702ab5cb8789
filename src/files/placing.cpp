// Putting a file the run created in place, through the handle it was
// created with.
#include "base/console.h"
#include "files/files.h"
#include "platform/platform.h"

namespace xavro {

bool place_created_file(std::FILE* file, const std::string& source, const std::string& destination,
                        std::uint32_t timestamp) {
    if (std::fflush(file) != 0) return false;
    if (timestamp != 0) set_file_timestamp(file, timestamp);
    if (!names_only_this_file(file, source)) {
        say("\a\n'%s' is no longer the file this run wrote: something else was put at its name,\n"
            "or linked to it. Nothing is moved. Break.\n",
            printable(source).c_str());
        return false;
    }
    // One step: the destination is never removed first, and a link there is
    // replaced, not followed. Beside each other, the two names are on one
    // file system.
    if (rename_file(source, destination) == 0) return true;
    say("\a\n'%s': Can't create. Break.\n", printable(destination).c_str());
    return false;
}

}  // namespace xavro

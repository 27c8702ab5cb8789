// The one way a file the run creates lives: created new, used through its
// handle, put in place by a checked rename, or removed when its owner goes.
#include "base/console.h"
#include "files/files.h"
#include "platform/platform.h"

namespace xavro {

bool created_file::create(const std::string& path, name_in_use existing, new_file_use use, stream_buffering buffering) {
    discard();
    std::FILE* stream = existing == name_in_use::replaced ? replace_with_new_file(path, use) : open_new_file(path, use);
    if (!file_.adopt(stream, buffering)) return false;
    path_ = path;
    identity_ = identity_of_open_file(stream);
    placed_ = false;
    return true;
}

void created_file::adopt_in_place(std::FILE* stream, const std::string& path, const file_identity& identity,
                                  stream_buffering buffering) {
    discard();
    if (!file_.adopt(stream, buffering)) return;
    path_ = path;
    identity_ = identity;
    placed_ = false;
}

namespace {

// place_open_file for a file whose identity was taken from its handle when
// it was created or opened: the handle's file stays the same while it is
// open, so the look at the name alone tells whether it holds just that file.
placing place_held_file(std::FILE* file, const file_identity& held, const std::string& from, const std::string& to,
                        std::uint32_t timestamp) {
    if (!file) return placing::moved_away;
    if (std::fflush(file) != 0 || std::ferror(file)) return placing::write_failed;
    // The time goes on the open file: opening it again by name could meet
    // a link that somebody put there.
    if (timestamp != 0) set_file_timestamp(file, timestamp);
    // Checked right before the rename, which then moves only the file this
    // run has open: never something put at its name, or linked to it,
    // while the run worked.
    if (!name_holds_only_file(from, held)) return placing::moved_away;
    // One step: the destination is never removed first, and a link there is
    // replaced, not followed. Beside each other, the two names are on one
    // file system.
    if (to != from && rename_file(from, to) != 0) return placing::rename_failed;
    return placing::placed;
}

}  // namespace

placing place_open_file(std::FILE* file, const std::string& from, const std::string& to, std::uint32_t timestamp) {
    return place_held_file(file, identity_of_open_file(file), from, to, timestamp);
}

placing created_file::place(const std::string& destination, std::uint32_t timestamp) {
    if (!held()) return placing::moved_away;
    const placing result = place_held_file(file_.get(), identity_, path_, destination, timestamp);
    if (result != placing::placed) return result;
    path_ = destination;
    placed_ = true;
    return placing::placed;
}

bool created_file::close() { return file_.close(); }

void created_file::discard() {
    (void)file_.close();
    // Closed first: Windows removes no file that is still open.
    if (held() && name_holds_file(path_, identity_)) (void)remove_file(path_);
    path_.clear();
    identity_ = {};
    placed_ = false;
}

bool place_or_say(created_file& file, const std::string& destination, std::uint32_t timestamp) {
    const std::string source = file.path();
    switch (file.place(destination, timestamp)) {
    case placing::placed:
        return true;
    case placing::write_failed:
        return false;
    case placing::moved_away:
        say("\a\n'%s' is no longer the file this run wrote: something else was put at its name,\n"
            "or linked to it. Nothing is moved. Break.\n",
            printable(source).c_str());
        return false;
    case placing::rename_failed:
        break;
    }
    say("\a\n'%s': Can't create. Break.\n", printable(destination).c_str());
    return false;
}

}  // namespace xavro

// Timestamps as packed DOS date and time, and putting a finished file in
// place under its final name with the sender's time.
#include <cstdio>

#include "base/result.h"
#include "base/console.h"
#include "base/text_io.h"
#include "files/files.h"
#include "platform/platform.h"

namespace xavro {

std::uint32_t get_file_timestamp(std::FILE* stream) {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    if (get_dos_file_time(stream, &date, &time) != 0) {
        say("\a\nCan't get file's timestamp!\n");
        return 0;
    }
    return static_cast<std::uint32_t>(date) << 16 | time;
}

void set_file_timestamp(std::FILE* stream, std::uint32_t timestamp) {
    const auto date = static_cast<std::uint16_t>(timestamp >> 16);
    const auto time = static_cast<std::uint16_t>(timestamp & 0xFFFF);
    if (set_dos_file_time(stream, date, time) != 0) say("\a\nCan't set file's timestamp!");
}

namespace {

// Copies the open `in` into `out` and puts it in place as `destination`
// with the time; false when anything could not be read or written.
bool copy_into(std::FILE* in, created_file& out, const std::string& destination, std::uint32_t timestamp) {
    char block[16384];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, in);
        if (got > 0 && std::fwrite(block, 1, got, out.get()) != got) return false;
        if (got < sizeof block) break;
    }
    // A source that cannot be read to its end gives a short copy: as bad as
    // a failed write, and the source must then stay where it is.
    return !std::ferror(in) && out.place(destination, timestamp) == placing::placed && out.close();
}

}  // namespace

result_code copy_file(const std::string& destination, const std::string& source, std::uint32_t timestamp) {
    file_handle in(open_for_reading(source));
    if (!in) {
        say("\a\n'%s': Can't open. Break.\n", printable(source).c_str());
        return result_code::cannot_open;
    }
    // Created new, never written through whatever holds the name already
    // (a link above all): the caller clears the name first. A copy cut
    // short goes with its owner.
    created_file out;
    if (!out.create(destination, name_in_use::fails) || !copy_into(in.get(), out, destination, timestamp)) {
        say("\a\nFatal error. Can't write '%s'! Break.\n", printable(destination).c_str());
        throw write_failure{};
    }
    return result_code::ok;
}

void replace_file(const std::string& destination, const std::string& source, std::uint32_t timestamp) {
    // The time goes on the source, which this run wrote, before it takes the
    // destination's name: opening the destination afterwards could meet a
    // link that somebody put there in between.
    if (timestamp != 0) {
        file_handle file(reopen_regular_no_follow(source, "ab"));
        if (file) set_file_timestamp(file.get(), timestamp);
        else say("\a\nCan't set file's timestamp!");
    }
    // One step: the destination is never removed first, so that another run
    // never finds the name empty, and a link there is replaced, not followed.
    if (rename_file(source, destination) == 0) return;
    // Another file system: a copy beside the destination takes its name in
    // one step too, and goes on every way out but the one where it did.
    file_handle in(open_for_reading(source));
    created_file beside;
    if (!in || !beside.create(destination + "$", name_in_use::replaced) ||
        !copy_into(in.get(), beside, destination, timestamp)) {
        say("\a\nFatal error. Can't write '%s'! Break.\n", printable(destination).c_str());
        // Nothing could be put in place, and the caller would report success.
        throw write_failure{};
    }
    in.reset();
    (void)remove_file(source);
}

}  // namespace xavro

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

result_code copy_file(const std::string& destination, const std::string& source, std::uint32_t timestamp) {
    file_handle in(open_for_reading(source));
    if (!in) {
        say("\a\n'%s': Can't open. Break.\n", printable(source).c_str());
        return result_code::cannot_open;
    }
    // Created new, never written through whatever holds the name already
    // (a link above all): the caller clears the name first.
    std::FILE* out = create_new_file(destination);
    bool failed = out == nullptr;

    char block[16384];
    while (!failed) {
        const std::size_t got = std::fread(block, 1, sizeof block, in.get());
        if (got > 0 && std::fwrite(block, 1, got, out) != got) failed = true;
        if (got < sizeof block) break;
    }
    // A source that cannot be read to its end gives a short copy: as bad as
    // a failed write, and the source must then stay where it is.
    if (std::ferror(in.get())) failed = true;
    in.reset();
    if (!failed && std::fflush(out) != 0) failed = true;
    if (!failed && timestamp != 0) set_file_timestamp(out, timestamp);
    if (out && std::fclose(out) != 0) failed = true;
    if (failed) {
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
    // one step too.
    // The copy goes on every way out but the one where it took its name.
    temporary_file beside(destination + "$");
    (void)remove_file(beside.path);
    if (copy_file(beside.path, source, timestamp) != result_code::ok || rename_file(beside.path, destination) != 0) {
        say("\a\nFatal error. Can't write '%s'! Break.\n", printable(destination).c_str());
        // Nothing could be put in place, and the caller would report success.
        throw write_failure{};
    }
    beside.placed();
    (void)remove_file(source);
}

}  // namespace xavro

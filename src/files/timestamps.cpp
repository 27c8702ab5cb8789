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
    file_handle in = open_file(source.c_str(), "rb");
    if (!in) {
        say("\a\n'%s': Can't open. Break.\n", source.c_str());
        return result_code::cannot_open;
    }
    std::FILE* out = std::fopen(destination.c_str(), "wb");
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
        say("\a\nFatal error. Can't write '%s'! Break.\n", destination.c_str());
        exit_program(result_code::write_failed);
    }
    return result_code::ok;
}

void replace_file(const std::string& destination, const std::string& source, std::uint32_t timestamp) {
    // remove_file, not std::remove: a directory of that name is the user's and stays.
    remove_file(destination);
    if (rename_file(source, destination) != 0) {
        if (copy_file(destination, source, timestamp) != result_code::ok) {
            // Nothing could be put in place, and the caller would report success.
            exit_program(result_code::cannot_open);
        }
        remove_file(source);
        return;
    }
    if (timestamp == 0) return;
    // Appending nothing leaves the content as it is and gives a stream to set the time on.
    file_handle file = open_file(destination.c_str(), "ab");
    if (!file) {
        say("\a\nCan't set file's timestamp!");
        return;
    }
    set_file_timestamp(file.get(), timestamp);
}

}  // namespace xavro

// The reads and writes of encoding and decoding the largest file, with no
// coding in between: the floor below which no encoder or decoder of the same
// parts can go on this machine, whatever its speed per line.
//
//   io_floor encode SOURCE BLOCK PART_BYTES PARTS
//       reads SOURCE in blocks of BLOCK bytes and writes PARTS files
//       floor.p01 … of PART_BYTES bytes each, one open, write and close each
//       (the open creating the file only where no name is, as the encoder's
//       does: it is the check that the overwrite query needs);
//   io_floor decode OUTPUT FILE...
//       reads every FILE whole and writes their bytes to OUTPUT in blocks of
//       128 KiB;
//   io_floor apply METAFILE NEW_NAME FILE...
//       reads every FILE whole, then reads and writes back every 128 KiB
//       block of METAFILE in place (each block once, as corrected lines
//       land in it) and renames it to NEW_NAME.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool write_all(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

int encode_floor(const char* source, std::size_t block, std::size_t part_bytes, int parts) {
    const int in = open(source, O_RDONLY);
    if (in < 0) return 1;
    std::vector<char> bytes(block), text(part_bytes, 'x');
    for (int part = 1; part <= parts; ++part) {
        if (read(in, bytes.data(), block) < 0) return 1;
        char name[32];
        std::snprintf(name, sizeof name, "floor.p%02x", part);
        const int out = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0 || !write_all(out, text.data(), text.size()) || close(out) != 0) return 1;
    }
    return close(in) == 0 ? 0 : 1;
}

int decode_floor(const char* output, int count, char** files) {
    constexpr std::size_t block = 131072;
    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) return 1;
    std::vector<char> pending(2 * block);
    std::size_t used = 0;
    for (int i = 0; i < count; ++i) {
        const int in = open(files[i], O_RDONLY);
        if (in < 0) return 1;
        for (;;) {
            const ssize_t got = read(in, pending.data() + used, pending.size() - used);
            if (got < 0) return 1;
            if (got == 0) break;
            used += static_cast<std::size_t>(got);
            if (used >= block) {
                if (!write_all(out, pending.data(), block)) return 1;
                std::memmove(pending.data(), pending.data() + block, used - block);
                used -= block;
            }
        }
        close(in);
    }
    if (!write_all(out, pending.data(), used)) return 1;
    return close(out) == 0 ? 0 : 1;
}

int apply_floor(const char* metafile, const char* new_name, int count, char** files) {
    constexpr std::size_t block = 131072;
    std::vector<char> bytes(block);
    for (int i = 0; i < count; ++i) {
        const int in = open(files[i], O_RDONLY);
        if (in < 0) return 1;
        while (true) {
            const ssize_t got = read(in, bytes.data(), block);
            if (got < 0) return 1;
            if (got == 0) break;
        }
        close(in);
    }
    const int data = open(metafile, O_RDWR);
    if (data < 0) return 1;
    for (off_t offset = 0;; offset += static_cast<off_t>(block)) {
        const ssize_t got = pread(data, bytes.data(), block, offset);
        if (got < 0) return 1;
        if (got == 0) break;
        if (pwrite(data, bytes.data(), static_cast<std::size_t>(got), offset) != got) return 1;
    }
    if (close(data) != 0) return 1;
    return std::rename(metafile, new_name) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "encode") == 0)
        return encode_floor(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10),
                            std::atoi(argv[5]));
    if (argc >= 4 && std::strcmp(argv[1], "decode") == 0) return decode_floor(argv[2], argc - 3, argv + 3);
    if (argc >= 5 && std::strcmp(argv[1], "apply") == 0) return apply_floor(argv[2], argv[3], argc - 4, argv + 4);
    std::fprintf(stderr,
                 "usage: io_floor encode SOURCE BLOCK PART_BYTES PARTS | decode OUTPUT FILE... | "
                 "apply METAFILE NEW_NAME FILE...\n");
    return 2;
}

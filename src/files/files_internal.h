// Helpers shared by the file services' sources; not part of the folder's contract.
#pragma once

#include <cstdio>
#include <memory>

namespace xavro {

struct file_closer {
    void operator()(std::FILE* stream) const {
        if (stream) std::fclose(stream);
    }
};

// Closes its stream when it goes; release() it to check fclose yourself.
using file_handle = std::unique_ptr<std::FILE, file_closer>;

inline file_handle open_file(const char* path, const char* mode) {
    return file_handle(std::fopen(path, mode));
}

}  // namespace xavro

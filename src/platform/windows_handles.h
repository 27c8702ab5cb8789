// The system handle behind a C stream on Windows; shared by the Windows
// sources of the platform layer only.
#pragma once

#include <windows.h>
#include <io.h>

#include <cstdio>

namespace xavro {

inline HANDLE handle_of(std::FILE* file) {
    if (!file) return INVALID_HANDLE_VALUE;
    const int fd = _fileno(file);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace xavro

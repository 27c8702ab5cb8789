// What differs between the systems below the platform layer: the stream
// calls that skip the stream's lock, under one name everywhere, and how
// Windows writes paths. Every `#if defined(_WIN32)` outside src/platform is
// here, so a port changes this file and the platform layer only.
#pragma once

#include <cstddef>
#include <cstdio>

namespace xavro {

#if defined(_WIN32)
// The stream calls that skip the stream's lock (the program has one thread),
// under their POSIX names; the Windows C library has no such calls for whole
// blocks, whose lock costs little.
inline int getc_unlocked(std::FILE* stream) { return _getc_nolock(stream); }
inline int putc_unlocked(int byte, std::FILE* stream) { return _putc_nolock(byte, stream); }
inline std::size_t fread_unlocked(void* bytes, std::size_t size, std::size_t count, std::FILE* stream) {
    return std::fread(bytes, size, count, stream);
}
inline std::size_t fwrite_unlocked(const void* bytes, std::size_t size, std::size_t count, std::FILE* stream) {
    return std::fwrite(bytes, size, count, stream);
}

// There "\" ends a directory as "/" does, and "d:" alone is the current
// directory of drive d, not its root.
inline constexpr bool windows_paths = true;
inline constexpr char path_separator = '\\';
#else
// Elsewhere "\" and ":" are characters of a name like any other.
inline constexpr bool windows_paths = false;
inline constexpr char path_separator = '/';
#endif

}  // namespace xavro

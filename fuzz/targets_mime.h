// Entry functions of the fuzz targets for the readers of mail and of lines
// converted on the way. They join targets.h when the targets are wired into
// the fuzz build and the replay.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xavro::fuzz {

// The input as one line as read: mapped back through every charset,
// resolved through a charset guess, looked at for a hint.
int run_transcoding(const std::uint8_t* data, std::size_t size);
// The input as stored mail or a log given to the mail reader: the first byte
// picks the line reader's maximum and whether a multipart message head goes
// before the rest.
int run_mime_reader(const std::uint8_t* data, std::size_t size);

}  // namespace xavro::fuzz

// libFuzzer entry for the transcoding target; the work is in targets_mime.h.
#include "targets_mime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return xavro::fuzz::run_transcoding(data, size);
}

// libFuzzer entry for the mime_reader target; the work is in targets_mime.h.
#include "targets_mime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return xavro::fuzz::run_mime_reader(data, size);
}

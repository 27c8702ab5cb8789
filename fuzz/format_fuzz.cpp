// libFuzzer entry for the format target; the work is in targets.h.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return xavro::fuzz::run_format(data, size);
}

// libFuzzer entry for the correction_parts target; the work is in targets.h.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return xavro::fuzz::run_correction_parts(data, size);
}

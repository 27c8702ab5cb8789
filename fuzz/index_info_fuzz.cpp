// libFuzzer entry for the index_info target; the work is in targets.h.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return xavro::fuzz::run_index_info(data, size);
}

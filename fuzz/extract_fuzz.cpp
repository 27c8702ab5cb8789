// libFuzzer entry for the extract target; the work is in targets.h.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return xavro::fuzz::run_extract(data, size);
}

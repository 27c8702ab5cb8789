// The one place that decides which kernels the line code runs: the choice
// the coding, checking and repair of every line then reads.
#include "base/cpu_features.h"
#include "code/carryless_checks.h"
#include "code/code_internal.h"

namespace xavro {

line_kernels choose_line_kernels() {
    line_kernels chosen;
    chosen.chosen = true;
#ifdef XAVRO_CARRYLESS_CHECKS
    const cpu_features& cpu = processor_features();
    chosen.carryless = cpu.pclmul && cpu.ssse3;
    chosen.wide = cpu.avx2 && cpu.pclmul;
    chosen.two_pairs = chosen.wide && cpu.vpclmulqdq;
#endif
    return chosen;
}

bool carryless_checks_available() { return line_kernels_in_use().carryless; }

bool wide_coding_available() { return line_kernels_in_use().wide; }

bool check_width_available(check_width width) {
    switch (width) {
    case check_width::one_pair:
        return line_kernels_in_use().wide;
    case check_width::two_pairs:
        return line_kernels_in_use().two_pairs;
    }
    return false;
}

}  // namespace xavro

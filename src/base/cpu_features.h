// What this processor offers beyond the instructions every build may use,
// asked once, the first time a kernel is chosen. Every folder with kernels of
// its own (the line code, the file check, the erasure code) chooses them from
// this one answer, so no file asks the processor itself and nothing is asked
// before main.
#pragma once

namespace xavro {

// All false on processors other than x86-64 and with compilers that cannot
// ask: there the portable kernels run, and the 64-bit ARM ones, which every
// such processor has, need no asking.
struct cpu_features {
    bool ssse3 = false;
    bool sse42 = false;
    bool pclmul = false;  // 128-bit carry-less multiplication
    bool avx2 = false;
    bool vpclmulqdq = false;  // carry-less multiplication on 256-bit vectors
    bool avx512f = false;
    bool avx512bw = false;
    bool gfni = false;  // the affine byte instructions
};

// The same record at every call; the first call asks the processor.
const cpu_features& processor_features();

}  // namespace xavro

/*
 * Asks the processor once which instruction extensions it has and keeps the answer in a
 * function-local static that all callers share by reference.
 */
#include "base/cpu_features.h"

namespace xavro {
namespace {

cpu_features ask_processor() {
    cpu_features features;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Fills in the processor data that the queries below read, so it comes before them.
    __builtin_cpu_init();
    features.ssse3 = __builtin_cpu_supports("ssse3");
    features.sse42 = __builtin_cpu_supports("sse4.2");
    features.pclmul = __builtin_cpu_supports("pclmul");
    features.avx2 = __builtin_cpu_supports("avx2");
    features.vpclmulqdq = __builtin_cpu_supports("vpclmulqdq");
    features.avx512f = __builtin_cpu_supports("avx512f");
    features.avx512bw = __builtin_cpu_supports("avx512bw");
    features.gfni = __builtin_cpu_supports("gfni");
#endif
    return features;
}

}  // namespace

const cpu_features& processor_features() {
    // The language runs this initialiser once, even if several threads arrive together.
    static const cpu_features features = ask_processor();
    return features;
}

}  // namespace xavro

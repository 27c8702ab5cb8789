// Recovery rows over GF(2^8): the layout, the encoder that folds each data
// row into its group's recovery rows as it passes, and the rebuilder that
// solves each damaged group. The row kernels are the only hot code: every
// data row meets m coefficients when the file is encoded, and every row of
// a damaged group meets up to m when it is rebuilt.
#include "erasure/erasure_code.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/cpu_features.h"
#include "erasure/erasure_code_internal.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define XAVRO_GF_AVX2 1
#include <immintrin.h>
#define XAVRO_GF_WIDE __attribute__((target("avx2")))
#define XAVRO_GF_AFFINE __attribute__((target("avx512f,avx512bw,gfni")))
#elif defined(__aarch64__) && defined(__ARM_NEON)
#define XAVRO_GF_NEON 1
#include <arm_neon.h>
#endif

namespace xavro {
namespace gf {
namespace {

constexpr unsigned field_polynomial = 0x11D;

struct field_tables {
    std::array<std::uint8_t, 512> exp{};  // doubled, so log a + log b needs no reduction
    std::array<std::uint8_t, 256> log{};
    std::array<std::array<std::uint8_t, 256>, 256> product{};  // product[a][b] = a × b
    // a × (low nibble) and a × (high nibble << 4), for the byte-shuffle kernels.
    std::array<std::array<std::uint8_t, 16>, 256> low_nibble{};
    std::array<std::array<std::uint8_t, 16>, 256> high_nibble{};
    // column[t][j] = c(j, t): the factors one data row meets, in the order of
    // its group's recovery rows.
    std::array<std::array<std::uint8_t, 256>, 256> column{};
    // a × x as the 8 × 8 bit matrix that the processors' affine byte
    // instruction applies: byte 7 − i holds which bits of x make bit i.
    std::array<std::uint64_t, 256> affine{};
};

field_tables make_field_tables() {
    field_tables f;
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
        f.exp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x);
        f.exp[static_cast<std::size_t>(i) + 255] = static_cast<std::uint8_t>(x);
        f.log[x] = static_cast<std::uint8_t>(i);
        x <<= 1;
        if (x & 0x100) x ^= field_polynomial;
    }
    f.exp[510] = f.exp[0];
    f.exp[511] = f.exp[1];
    const auto mul = [&f](unsigned a, unsigned b) -> std::uint8_t {
        if (a == 0 || b == 0) return 0;
        return f.exp[static_cast<std::size_t>(f.log[a]) + f.log[b]];
    };
    const auto inv = [&f](unsigned a) -> std::uint8_t { return f.exp[static_cast<std::size_t>(255 - f.log[a])]; };
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) f.product[a][b] = mul(a, b);
        for (unsigned n = 0; n < 16; ++n) {
            f.low_nibble[a][n] = mul(a, n);
            f.high_nibble[a][n] = mul(a, n << 4);
        }
        std::uint64_t matrix = 0;
        for (unsigned i = 0; i < 8; ++i) {
            unsigned bits = 0;
            for (unsigned j = 0; j < 8; ++j) bits |= ((mul(a, 1u << j) >> i) & 1u) << j;
            matrix |= static_cast<std::uint64_t>(bits) << (8 * (7 - i));
        }
        f.affine[a] = matrix;
    }
    // x_j = 255 − j, y_t = t; c(j, t) = (x_0 + y_t) / (x_j + y_t). Where
    // x_j = y_t the entry is never used and stays 0.
    for (unsigned t = 0; t < 256; ++t)
        for (unsigned j = 0; j < 256; ++j) {
            const unsigned sum = (255 - j) ^ t;
            f.column[t][j] = sum == 0 ? 0 : mul(255 ^ t, inv(sum));
        }
    return f;
}

// Built on first use: a run without recovery lines, every plain decoding
// and encoding, neither builds them nor touches their pages.
const field_tables& tables() {
    static const field_tables built = make_field_tables();
    return built;
}

void plain_multiply_add_rows(std::uint8_t* destinations, const std::uint8_t* factors, int count,
                             const std::uint8_t* source) {
    for (int j = 0; j < count; ++j) {
        std::uint8_t* destination = destinations + static_cast<std::size_t>(j) * row_stride;
        const std::uint8_t factor = factors[j];
        if (factor == 0) continue;
        if (factor == 1) {
            for (int b = 0; b < row_stride; b += 8) {
                std::uint64_t d, s;
                std::memcpy(&d, destination + b, 8);
                std::memcpy(&s, source + b, 8);
                d ^= s;
                std::memcpy(destination + b, &d, 8);
            }
            continue;
        }
        const std::uint8_t* product = tables().product[factor].data();
        for (int b = 0; b < row_stride; ++b) destination[b] ^= product[source[b]];
    }
}

#if defined(XAVRO_GF_AVX2)

// A byte times a constant is the sum of the constant times its low nibble
// and times its high nibble; each is a 16-entry table, and one byte shuffle
// looks up 32 of them at once.
XAVRO_GF_WIDE void wide_multiply_add_rows(std::uint8_t* destinations, const std::uint8_t* factors, int count,
                                          const std::uint8_t* source) {
    const __m256i mask = _mm256_set1_epi8(0x0F);
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 32));
    const __m256i low0 = _mm256_and_si256(s0, mask), high0 = _mm256_and_si256(_mm256_srli_epi64(s0, 4), mask);
    const __m256i low1 = _mm256_and_si256(s1, mask), high1 = _mm256_and_si256(_mm256_srli_epi64(s1, 4), mask);
    for (int j = 0; j < count; ++j) {
        const std::uint8_t factor = factors[j];
        if (factor == 0) continue;
        const __m256i low_table = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables().low_nibble[factor].data())));
        const __m256i high_table = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables().high_nibble[factor].data())));
        const __m256i p0 = _mm256_xor_si256(_mm256_shuffle_epi8(low_table, low0),
                                            _mm256_shuffle_epi8(high_table, high0));
        const __m256i p1 = _mm256_xor_si256(_mm256_shuffle_epi8(low_table, low1),
                                            _mm256_shuffle_epi8(high_table, high1));
        auto* d = reinterpret_cast<__m256i*>(destinations + static_cast<std::size_t>(j) * row_stride);
        _mm256_storeu_si256(d, _mm256_xor_si256(_mm256_loadu_si256(d), p0));
        _mm256_storeu_si256(d + 1, _mm256_xor_si256(_mm256_loadu_si256(d + 1), p1));
    }
}

// One or two sources at a time, their number fixed so that the loop over
// them is unrolled: two sources' nibbles (eight registers), the sums of
// both halves of a row and the two tables fit the sixteen vector
// registers, where more sources would spill to memory. A destination row is
// loaded and stored once per pair, and the tables are looked up once for the
// whole batch.
template <int sources>
XAVRO_GF_WIDE void wide_multiply_add_few(std::uint8_t* destinations, const std::uint8_t* const* factors, int count,
                                         const std::uint8_t* const* rows) {
    const __m256i mask = _mm256_set1_epi8(0x0F);
    __m256i low[sources][2], high[sources][2];
    const std::uint8_t* factor_of[sources];
    for (int s = 0; s < sources; ++s) {
        factor_of[s] = factors[s];
        for (int h = 0; h < 2; ++h) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[s] + std::size_t{32} * h));
            low[s][h] = _mm256_and_si256(v, mask);
            high[s][h] = _mm256_and_si256(_mm256_srli_epi64(v, 4), mask);
        }
    }
    const field_tables& f = tables();
    const std::uint8_t* low_tables = f.low_nibble[0].data();
    const std::uint8_t* high_tables = f.high_nibble[0].data();
    for (int j = 0; j < count; ++j) {
        auto* d = reinterpret_cast<__m256i*>(destinations + static_cast<std::size_t>(j) * row_stride);
        __m256i a0 = _mm256_loadu_si256(d), a1 = _mm256_loadu_si256(d + 1);
        for (int s = 0; s < sources; ++s) {
            const std::size_t at = std::size_t{16} * factor_of[s][j];
            const __m256i low_table = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(low_tables + at)));
            const __m256i high_table = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(high_tables + at)));
            a0 = _mm256_xor_si256(a0, _mm256_shuffle_epi8(low_table, low[s][0]));
            a1 = _mm256_xor_si256(a1, _mm256_shuffle_epi8(low_table, low[s][1]));
            a0 = _mm256_xor_si256(a0, _mm256_shuffle_epi8(high_table, high[s][0]));
            a1 = _mm256_xor_si256(a1, _mm256_shuffle_epi8(high_table, high[s][1]));
        }
        _mm256_storeu_si256(d, a0);
        _mm256_storeu_si256(d + 1, a1);
    }
}

XAVRO_GF_WIDE void wide_multiply_add_batch(std::uint8_t* destinations, const std::uint8_t* const* factors, int count,
                                           const std::uint8_t* const* rows, int sources) {
    int s = 0;
    for (; s + 2 <= sources; s += 2) wide_multiply_add_few<2>(destinations, factors + s, count, rows + s);
    if (s < sources) wide_multiply_add_few<1>(destinations, factors + s, count, rows + s);
}

// Where the processor has the affine byte instruction and 64-byte
// registers, a whole row times a constant is one instruction.
XAVRO_GF_AFFINE void affine_multiply_add_rows(std::uint8_t* destinations, const std::uint8_t* factors, int count,
                                              const std::uint8_t* source) {
    const __m512i s = _mm512_loadu_si512(source);
    const std::uint64_t* matrices = tables().affine.data();
    for (int j = 0; j < count; ++j) {
        const std::uint8_t factor = factors[j];
        if (factor == 0) continue;
        std::uint8_t* d = destinations + static_cast<std::size_t>(j) * row_stride;
        const __m512i p = _mm512_gf2p8affine_epi64_epi8(s, _mm512_set1_epi64(static_cast<long long>(matrices[factor])),
                                                        0);
        _mm512_storeu_si512(d, _mm512_xor_si512(_mm512_loadu_si512(d), p));
    }
}

XAVRO_GF_AFFINE void affine_multiply_add_batch(std::uint8_t* destinations, const std::uint8_t* const* factors,
                                               int count, const std::uint8_t* const* rows, int sources) {
    __m512i s[max_batch_sources];
    for (int k = 0; k < sources; ++k) s[k] = _mm512_loadu_si512(rows[k]);
    const std::uint64_t* matrices = tables().affine.data();
    for (int j = 0; j < count; ++j) {
        std::uint8_t* d = destinations + static_cast<std::size_t>(j) * row_stride;
        __m512i a = _mm512_loadu_si512(d);
        for (int k = 0; k < sources; ++k)
            a = _mm512_xor_si512(a, _mm512_gf2p8affine_epi64_epi8(
                                        s[k], _mm512_set1_epi64(static_cast<long long>(matrices[factors[k][j]])), 0));
        _mm512_storeu_si512(d, a);
    }
}

#elif defined(XAVRO_GF_NEON)

// The same nibble tables as on x86-64, looked up 16 bytes at a time; every
// 64-bit ARM processor has these instructions.
void wide_multiply_add_rows(std::uint8_t* destinations, const std::uint8_t* factors, int count,
                            const std::uint8_t* source) {
    const uint8x16_t mask = vdupq_n_u8(0x0F);
    uint8x16_t low[4], high[4];
    for (int q = 0; q < 4; ++q) {
        const uint8x16_t s = vld1q_u8(source + 16 * q);
        low[q] = vandq_u8(s, mask);
        high[q] = vshrq_n_u8(s, 4);
    }
    for (int j = 0; j < count; ++j) {
        const std::uint8_t factor = factors[j];
        if (factor == 0) continue;
        const uint8x16_t low_table = vld1q_u8(tables().low_nibble[factor].data());
        const uint8x16_t high_table = vld1q_u8(tables().high_nibble[factor].data());
        std::uint8_t* d = destinations + static_cast<std::size_t>(j) * row_stride;
        for (int q = 0; q < 4; ++q) {
            const uint8x16_t p = veorq_u8(vqtbl1q_u8(low_table, low[q]), vqtbl1q_u8(high_table, high[q]));
            vst1q_u8(d + 16 * q, veorq_u8(vld1q_u8(d + 16 * q), p));
        }
    }
}

void wide_multiply_add_batch(std::uint8_t* destinations, const std::uint8_t* const* factors, int count,
                             const std::uint8_t* const* rows, int sources) {
    for (int s = 0; s < sources; ++s) wide_multiply_add_rows(destinations, factors[s], count, rows[s]);
}

#else

void wide_multiply_add_rows(std::uint8_t* destinations, const std::uint8_t* factors, int count,
                            const std::uint8_t* source) {
    plain_multiply_add_rows(destinations, factors, count, source);
}

void wide_multiply_add_batch(std::uint8_t* destinations, const std::uint8_t* const* factors, int count,
                             const std::uint8_t* const* rows, int sources) {
    for (int s = 0; s < sources; ++s) plain_multiply_add_rows(destinations, factors[s], count, rows[s]);
}

#endif

// The row kernels this processor runs, chosen the first time a row is
// multiplied. Every 64-bit ARM processor has the wide kernel; on x86-64 the
// processor is asked; elsewhere only the plain kernel runs.
struct row_kernels {
    bool wide = false;
    bool affine = false;
};

row_kernels choose_row_kernels() {
    row_kernels chosen;
#if defined(XAVRO_GF_AVX2)
    const cpu_features& cpu = processor_features();
    chosen.wide = cpu.avx2;
    chosen.affine = cpu.avx512f && cpu.avx512bw && cpu.gfni;
#elif defined(XAVRO_GF_NEON)
    chosen.wide = true;
#endif
    return chosen;
}

const row_kernels& row_kernels_in_use() {
    static const row_kernels chosen = choose_row_kernels();
    return chosen;
}

}  // namespace

std::uint8_t multiply(std::uint8_t a, std::uint8_t b) { return tables().product[a][b]; }

std::uint8_t inverse(std::uint8_t a) { return tables().exp[static_cast<std::size_t>(255 - tables().log[a])]; }

std::uint8_t coefficient(int j, int t) {
    return tables().column[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)];
}

bool invert_matrix(std::uint8_t* a, int n) {
    if (n < 1 || n > max_inverted_size) return false;
    // Gauss-Jordan on [a | I], one 64-byte row per matrix row, so that each
    // elimination step is one call of the row kernel: a damaged group costs
    // n such calls instead of n³ single products.
    std::array<std::uint8_t, static_cast<std::size_t>(max_inverted_size) * row_stride> rows{};
    const auto row_of = [&rows](int r) { return rows.data() + static_cast<std::size_t>(r) * row_stride; };
    const auto width = static_cast<std::size_t>(n);
    const auto row_of_a = [a, width](int r) { return a + static_cast<std::size_t>(r) * width; };
    for (int r = 0; r < n; ++r) {
        std::memcpy(row_of(r), row_of_a(r), width);
        row_of(r)[n + r] = 1;
    }
    const row_kernel fastest = chosen_row_kernel();
    std::array<std::uint8_t, max_inverted_size> factors{};
    alignas(32) std::uint8_t pivot_row[row_stride];
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        while (pivot < n && row_of(pivot)[col] == 0) ++pivot;
        if (pivot == n) return false;
        if (pivot != col) std::swap_ranges(row_of(pivot), row_of(pivot) + row_stride, row_of(col));
        const std::uint8_t* scale = tables().product[inverse(row_of(col)[col])].data();
        for (int c = 0; c < 2 * n; ++c) row_of(col)[c] = scale[row_of(col)[c]];
        std::memcpy(pivot_row, row_of(col), row_stride);
        for (int r = 0; r < n; ++r) factors[static_cast<std::size_t>(r)] = r == col ? 0 : row_of(r)[col];
        multiply_add_rows(fastest, rows.data(), factors.data(), n, pivot_row);
    }
    for (int r = 0; r < n; ++r) std::memcpy(row_of_a(r), row_of(r) + n, width);
    return true;
}

void invert_recovery_matrix(const int* recovery, const std::uint32_t* lost, int n, std::uint8_t* by_column) {
    // The matrix is a Cauchy matrix 1 / (x_a + y_b) with column b scaled by
    // s_b = x_0 + y_b, and a Cauchy matrix has its inverse in closed form:
    //   inverse[b][a] = A_a B_b / ((x_a + y_b) E_a F_b s_b),
    //   A_a = prod_k (x_a + y_k), B_b = prod_k (x_k + y_b),
    //   E_a = prod_{k != a} (x_a + x_k), F_b = prod_{k != b} (y_b + y_k),
    // worked in logarithms: n² steps instead of an elimination's n³.
    const field_tables& f = tables();
    std::array<int, max_inverted_size> per_row{}, per_column{};
    const auto x = [recovery](int a) { return 255u - static_cast<unsigned>(recovery[a]); };
    const auto y = [lost](int b) { return static_cast<unsigned>(lost[b]); };
    for (int a = 0; a < n; ++a) {
        int sum = 0;
        for (int k = 0; k < n; ++k) {
            sum += f.log[x(a) ^ y(k)];
            if (k != a) sum -= f.log[x(a) ^ x(k)];
        }
        per_row[static_cast<std::size_t>(a)] = sum;
    }
    for (int b = 0; b < n; ++b) {
        int sum = -static_cast<int>(f.log[255u ^ y(b)]);
        for (int k = 0; k < n; ++k) {
            sum += f.log[x(k) ^ y(b)];
            if (k != b) sum -= f.log[y(b) ^ y(k)];
        }
        per_column[static_cast<std::size_t>(b)] = sum;
    }
    // Each sum reduced once, so that an entry's power needs no division:
    // the two reduced sums, reduced again, less a log lie in (−255, 255),
    // and the doubled exponent table takes them 255 higher.
    const auto reduced = [](int sum) {
        sum %= 255;
        return sum < 0 ? sum + 255 : sum;
    };
    for (int& sum : per_row) sum = reduced(sum);
    for (int& sum : per_column) sum = reduced(sum);
    for (int a = 0; a < n; ++a) {
        const int row_power = per_row[static_cast<std::size_t>(a)];
        const unsigned x_a = x(a);
        std::uint8_t* out = by_column + static_cast<std::size_t>(a) * static_cast<std::size_t>(n);
        for (int b = 0; b < n; ++b) {
            int power = row_power + per_column[static_cast<std::size_t>(b)];
            if (power >= 255) power -= 255;
            out[b] = f.exp[static_cast<std::size_t>(power + 255 - static_cast<int>(f.log[x_a ^ y(b)]))];
        }
    }
}

bool row_kernel_available(row_kernel kernel) {
    switch (kernel) {
    case row_kernel::plain:
        return true;
    case row_kernel::wide:
        return row_kernels_in_use().wide;
    case row_kernel::affine:
        return row_kernels_in_use().affine;
    }
    return false;
}

row_kernel chosen_row_kernel() {
    const row_kernels& in_use = row_kernels_in_use();
    return in_use.affine ? row_kernel::affine : in_use.wide ? row_kernel::wide : row_kernel::plain;
}

void multiply_add_rows(row_kernel kernel, std::uint8_t* destinations, const std::uint8_t* factors, int count,
                       const std::uint8_t* source) {
#if defined(XAVRO_GF_AVX2)
    if (kernel == row_kernel::affine && row_kernels_in_use().affine) {
        affine_multiply_add_rows(destinations, factors, count, source);
        return;
    }
#endif
    if (kernel == row_kernel::wide && row_kernels_in_use().wide)
        wide_multiply_add_rows(destinations, factors, count, source);
    else plain_multiply_add_rows(destinations, factors, count, source);
}

void multiply_add_batch(row_kernel kernel, std::uint8_t* destinations, const std::uint8_t* const* factors, int count,
                        const std::uint8_t* const* rows, int sources) {
#if defined(XAVRO_GF_AVX2)
    if (kernel == row_kernel::affine && row_kernels_in_use().affine) {
        affine_multiply_add_batch(destinations, factors, count, rows, sources);
        return;
    }
#endif
    if (kernel == row_kernel::wide && row_kernels_in_use().wide) {
        wide_multiply_add_batch(destinations, factors, count, rows, sources);
        return;
    }
    for (int s = 0; s < sources; ++s) plain_multiply_add_rows(destinations, factors[s], count, rows[s]);
}

}  // namespace gf

namespace {

std::uint32_t ceil_div(std::uint64_t a, std::uint64_t b) { return static_cast<std::uint32_t>((a + b - 1) / b); }

// A caller's 62 bytes with two zero bytes after them.
struct padded_row {
    alignas(32) std::uint8_t bytes[gf::row_stride];
    explicit padded_row(const std::uint8_t* row) {
        std::memcpy(bytes, row, recovery_row_bytes);
        bytes[62] = bytes[63] = 0;
    }
};

// The fastest row kernel, chosen the first time a row is multiplied.
gf::row_kernel kernel() { return gf::chosen_row_kernel(); }

// A group solves for at most m lost rows at once.
static_assert(max_recovery_per_group <= gf::max_inverted_size);

}  // namespace

bool choose_recovery_layout(std::uint32_t data_rows, int percent, recovery_layout& layout) {
    layout = {};
    if (data_rows < 1 || data_rows > max_recovery_data_rows || percent < 1 || percent > 100) return false;
    const std::uint32_t wanted = ceil_div(std::uint64_t{data_rows} * static_cast<std::uint64_t>(percent), 100);
    const std::uint32_t for_percent = std::max(1u, static_cast<std::uint32_t>(255 * percent / (100 + percent)));
    const std::uint32_t m = std::min({wanted, static_cast<std::uint32_t>(max_recovery_per_group), for_percent});
    std::uint32_t groups = ceil_div(wanted, m);
    while (ceil_div(data_rows, groups) + m > static_cast<std::uint32_t>(max_group_rows)) ++groups;
    layout.data_rows = data_rows;
    layout.percent = percent;
    layout.groups = groups;
    layout.per_group = static_cast<int>(m);
    return true;
}

namespace {

// Rows of one group, `sources` at a time, into `destinations` (its rows).
struct batch {
    const std::uint8_t* rows[gf::max_batch_sources];
    const std::uint8_t* factors[gf::max_batch_sources];
    int sources = 0;
};

void fold_now(recovery_encoder& encoder, std::uint32_t line, const std::uint8_t* padded) {
    const recovery_layout& layout = encoder.layout;
    const std::uint32_t group = group_of_line(layout, line);
    std::uint8_t* destinations = encoder.rows.data() + static_cast<std::size_t>(group) *
                                                           static_cast<std::size_t>(layout.per_group) * gf::row_stride;
    gf::multiply_add_rows(kernel(), destinations, gf::tables().column[index_in_group(layout, line)].data(),
                          layout.per_group, padded);
}

void fold_pending(recovery_encoder& encoder) {
    const recovery_layout& layout = encoder.layout;
    const std::uint32_t first = encoder.pending_first, end = first + encoder.pending_count;
    const std::uint32_t groups = std::min(layout.groups, encoder.pending_count);
    for (std::uint32_t step = 0; step < groups; ++step) {
        const std::uint32_t start = first + step;
        const std::uint32_t group = group_of_line(layout, start);
        std::uint8_t* destinations = encoder.rows.data() + static_cast<std::size_t>(group) *
                                                               static_cast<std::size_t>(layout.per_group) *
                                                               gf::row_stride;
        batch b;
        for (std::uint32_t line = start; line < end; line += layout.groups) {
            b.rows[b.sources] = encoder.pending.data() + static_cast<std::size_t>(line - first) * gf::row_stride;
            b.factors[b.sources] = gf::tables().column[index_in_group(layout, line)].data();
            if (++b.sources == gf::max_batch_sources) {
                gf::multiply_add_batch(kernel(), destinations, b.factors, layout.per_group, b.rows, b.sources);
                b.sources = 0;
            }
        }
        if (b.sources > 0)
            gf::multiply_add_batch(kernel(), destinations, b.factors, layout.per_group, b.rows, b.sources);
    }
    encoder.pending_count = 0;
}

}  // namespace

void start_recovery_encoder(recovery_encoder& encoder, const recovery_layout& layout) {
    encoder.layout = layout;
    encoder.rows.assign(static_cast<std::size_t>(recovery_row_count(layout)) * gf::row_stride, 0);
    // At most 256 KB held: with more groups than 1024 a batch has fewer rows
    // of each.
    constexpr std::size_t most_held = 4096;
    const std::size_t held = std::min<std::size_t>(
        {layout.data_rows, static_cast<std::size_t>(layout.groups) * gf::max_batch_sources, most_held});
    encoder.pending.assign(held * gf::row_stride, 0);
    encoder.pending_first = 0;
    encoder.pending_count = 0;
}

void add_data_row(recovery_encoder& encoder, std::uint32_t line, const std::uint8_t* row) {
    const recovery_layout& layout = encoder.layout;
    if (line >= layout.data_rows) return;
    if (encoder.pending.empty()) {
        fold_now(encoder, line, padded_row(row).bytes);
        return;
    }
    if (encoder.pending_count != 0 && line != encoder.pending_first + encoder.pending_count) {
        fold_pending(encoder);
        fold_now(encoder, line, padded_row(row).bytes);
        return;
    }
    if (encoder.pending_count == 0) encoder.pending_first = line;
    std::uint8_t* slot = encoder.pending.data() + static_cast<std::size_t>(encoder.pending_count) * gf::row_stride;
    std::memcpy(slot, row, recovery_row_bytes);
    slot[62] = slot[63] = 0;
    if (static_cast<std::size_t>(++encoder.pending_count) * gf::row_stride == encoder.pending.size())
        fold_pending(encoder);
}

void finish_recovery_encoder(recovery_encoder& encoder) {
    if (encoder.pending_count != 0) fold_pending(encoder);
}

void get_recovery_row(const recovery_encoder& encoder, std::uint32_t number, std::uint8_t* row) {
    const recovery_layout& layout = encoder.layout;
    const std::uint32_t group = group_of_recovery_row(layout, number);
    const std::uint32_t j = number / layout.groups;
    const std::size_t slot = static_cast<std::size_t>(group) * static_cast<std::size_t>(layout.per_group) + j;
    std::memcpy(row, encoder.rows.data() + slot * gf::row_stride, recovery_row_bytes);
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one pass over the groups that sets each entry
bool plan_rebuild(const recovery_layout& layout, const std::vector<std::uint8_t>& data_lost,
                  const std::vector<std::uint8_t>& recovery_present, rebuild_plan& plan) {
    plan = {};
    if (data_lost.size() != layout.data_rows || recovery_present.size() != recovery_row_count(layout)) return false;
    plan.layout = layout;
    plan.data_lost.resize(layout.data_rows);
    for (std::size_t i = 0; i < data_lost.size(); ++i) plan.data_lost[i] = data_lost[i] != 0;
    plan.group_entry.assign(layout.groups, -1);
    plan.received.assign(static_cast<std::size_t>(layout.data_rows) + recovery_row_count(layout), 0);

    // Lost lines by group, in ascending order of their index in the group.
    std::vector<std::uint32_t> lost_in_group(layout.groups, 0);
    for (std::uint32_t line = 0; line < layout.data_rows; ++line)
        if (plan.data_lost[line]) ++lost_in_group[group_of_line(layout, line)];

    std::uint32_t slots = 0;
    for (std::uint32_t g = 0; g < layout.groups; ++g) {
        const std::uint32_t lost = lost_in_group[g];
        if (lost == 0) continue;
        rebuild_group entry;
        entry.group = g;
        for (int j = 0; j < layout.per_group && entry.recovery.size() <= lost; ++j)
            if (recovery_present[recovery_row_number(layout, g, j)]) entry.recovery.push_back(j);
        const std::uint32_t k = data_rows_in_group(layout, g);
        entry.spare = entry.recovery.size() > lost;
        if (entry.recovery.size() < lost) {
            for (std::uint32_t t = 0; t < k; ++t) {
                const std::uint32_t line = t * layout.groups + g;
                if (plan.data_lost[line]) plan.unrebuildable.push_back(line);
            }
            continue;
        }
        for (std::uint32_t t = 0; t < k; ++t)
            if (plan.data_lost[t * layout.groups + g]) entry.lost.push_back(t);
        entry.leading_recovery = entry.recovery.back() + 1 == static_cast<int>(entry.recovery.size());
        entry.first_slot = slots;
        // The present data rows, one recovery row per lost row and the spare.
        const auto used = static_cast<std::uint32_t>(entry.recovery.size());
        entry.rows_expected = k - lost + used;
        slots += used;
        plan.group_entry[g] = static_cast<std::int32_t>(plan.groups.size());
        plan.groups.push_back(std::move(entry));
    }
    std::sort(plan.unrebuildable.begin(), plan.unrebuildable.end());
    plan.rows.assign(static_cast<std::size_t>(slots) * gf::row_stride, 0);
    return true;
}

namespace {

rebuild_group* group_being_rebuilt(rebuild_plan& plan, std::uint32_t group) {
    const std::int32_t entry = plan.group_entry[group];
    return entry < 0 ? nullptr : &plan.groups[static_cast<std::size_t>(entry)];
}

int recovery_slot(const rebuild_group& entry, int j) {
    const auto found = std::find(entry.recovery.begin(), entry.recovery.end(), j);
    return found == entry.recovery.end() ? -1 : static_cast<int>(found - entry.recovery.begin());
}

}  // namespace

bool wants_data_row(const rebuild_plan& plan, std::uint32_t line) {
    return line < plan.layout.data_rows && !plan.data_lost[line] && !plan.received[line] &&
           plan.group_entry[group_of_line(plan.layout, line)] >= 0;
}

bool wants_recovery_row(const rebuild_plan& plan, std::uint32_t number) {
    if (number >= recovery_row_count(plan.layout) || plan.received[plan.layout.data_rows + number]) return false;
    const std::int32_t entry = plan.group_entry[group_of_recovery_row(plan.layout, number)];
    return entry >= 0 && recovery_slot(plan.groups[static_cast<std::size_t>(entry)],
                                       static_cast<int>(number / plan.layout.groups)) >= 0;
}

bool add_present_data_row(rebuild_plan& plan, std::uint32_t line, const std::uint8_t* row) {
    if (!wants_data_row(plan, line)) return false;
    plan.received[line] = 1;
    rebuild_group& entry = *group_being_rebuilt(plan, group_of_line(plan.layout, line));
    // The syndromes: each used recovery row less what the present rows put
    // into it leaves what the lost rows put into it.
    // A group that uses its first recovery rows (all of them arrived, as a
    // rule) takes the row's factors as they stand in the table.
    std::array<std::uint8_t, max_group_rows> gathered;
    const std::uint8_t* column = gf::tables().column[index_in_group(plan.layout, line)].data();
    const std::uint8_t* factors = column;
    if (!entry.leading_recovery) {
        for (std::size_t a = 0; a < entry.recovery.size(); ++a) gathered[a] = column[entry.recovery[a]];
        factors = gathered.data();
    }
    const padded_row source(row);
    gf::multiply_add_rows(kernel(), plan.rows.data() + static_cast<std::size_t>(entry.first_slot) * gf::row_stride,
                          factors, static_cast<int>(entry.recovery.size()), source.bytes);
    ++entry.rows_received;
    return true;
}

void add_present_data_rows(rebuild_plan& plan, std::uint32_t first, const std::uint8_t* rows, std::uint32_t count) {
    const recovery_layout& layout = plan.layout;
    if (first >= layout.data_rows) return;
    count = std::min(count, layout.data_rows - first);
    const std::uint32_t end = first + count;
    std::array<std::array<std::uint8_t, max_group_rows>, gf::max_batch_sources> gathered;
    // The rows come 62 bytes apart; the kernel takes 64 with two zero bytes.
    alignas(32) std::uint8_t copies[gf::max_batch_sources][gf::row_stride] = {};
    for (std::uint32_t step = 0; step < std::min(layout.groups, count); ++step) {
        const std::uint32_t start = first + step;
        rebuild_group* entry = group_being_rebuilt(plan, group_of_line(layout, start));
        if (entry == nullptr) continue;
        std::uint8_t* destinations = plan.rows.data() + static_cast<std::size_t>(entry->first_slot) * gf::row_stride;
        const int used = static_cast<int>(entry->recovery.size());
        batch b;
        const auto flush = [&] {
            gf::multiply_add_batch(kernel(), destinations, b.factors, used, b.rows, b.sources);
            b.sources = 0;
        };
        for (std::uint32_t line = start; line < end; line += layout.groups) {
            if (plan.data_lost[line] || plan.received[line]) continue;
            plan.received[line] = 1;
            ++entry->rows_received;
            const std::uint8_t* column = gf::tables().column[index_in_group(layout, line)].data();
            if (entry->leading_recovery) {
                b.factors[b.sources] = column;
            } else {
                std::uint8_t* factors = gathered[static_cast<std::size_t>(b.sources)].data();
                for (int a = 0; a < used; ++a) factors[a] = column[entry->recovery[static_cast<std::size_t>(a)]];
                b.factors[b.sources] = factors;
            }
            std::memcpy(copies[b.sources], rows + static_cast<std::size_t>(line - first) * recovery_row_bytes,
                        recovery_row_bytes);
            b.rows[b.sources] = copies[b.sources];
            if (++b.sources == gf::max_batch_sources) flush();
        }
        if (b.sources > 0) flush();
    }
}

bool add_recovery_row(rebuild_plan& plan, std::uint32_t number, const std::uint8_t* row) {
    if (!wants_recovery_row(plan, number)) return false;
    plan.received[plan.layout.data_rows + number] = 1;
    rebuild_group& entry = *group_being_rebuilt(plan, group_of_recovery_row(plan.layout, number));
    const int slot = recovery_slot(entry, static_cast<int>(number / plan.layout.groups));
    const std::uint8_t one = 1;
    const padded_row source(row);
    gf::multiply_add_rows(kernel(),
                          plan.rows.data() + static_cast<std::size_t>(entry.first_slot + slot) * gf::row_stride, &one,
                          1, source.bytes);
    ++entry.rows_received;
    return true;
}

namespace {

// The inverses of the matrices solved last. The groups of a file lose the
// same rows as a rule (a lost part takes the same stretch of every group,
// scattered losses follow a few patterns), and so use the same recovery
// rows and matrix; an inverse found again is taken as it is.
struct held_inverse {
    std::vector<std::uint32_t> lost;
    std::vector<int> recovery;
    std::vector<std::uint8_t> by_column;
};
struct recent_inverses {
    static constexpr std::size_t kept = 32;
    std::vector<held_inverse> held;
    std::size_t oldest = 0;  // once all places are taken
};

// The inverse by columns for the group's lost rows and the recovery rows
// that solve for them; valid until the next call.
const std::uint8_t* inverse_for(recent_inverses& recent, const rebuild_group& entry) {
    const auto e = static_cast<std::ptrdiff_t>(entry.lost.size());
    for (const held_inverse& h : recent.held)
        if (h.lost == entry.lost &&
            std::equal(entry.recovery.begin(), entry.recovery.begin() + e, h.recovery.begin(), h.recovery.end()))
            return h.by_column.data();
    std::size_t place = recent.held.size();
    if (place < recent_inverses::kept) {
        recent.held.emplace_back();
    } else {
        place = recent.oldest;
        recent.oldest = (recent.oldest + 1) % recent_inverses::kept;
    }
    held_inverse& h = recent.held[place];
    h.lost = entry.lost;
    h.recovery.assign(entry.recovery.begin(), entry.recovery.begin() + e);
    h.by_column.resize(entry.lost.size() * entry.lost.size());
    gf::invert_recovery_matrix(h.recovery.data(), h.lost.data(), static_cast<int>(e), h.by_column.data());
    return h.by_column.data();
}

// Lost row b = sum over a of inverse[b][a] × syndrome a, into `solved`.
// The inverse comes by columns: the factors one syndrome meets, a batch of
// syndromes at a time.
void solve_group(const rebuild_group& entry, const std::uint8_t* syndromes, recent_inverses& inverses,
                 std::vector<std::uint8_t>& solved) {
    const int e = static_cast<int>(entry.lost.size());
    solved.assign(static_cast<std::size_t>(e) * gf::row_stride, 0);
    const std::uint8_t* transposed = inverse_for(inverses, entry);
    for (int a = 0; a < e; a += gf::max_batch_sources) {
        batch solve;
        for (; solve.sources < gf::max_batch_sources && a + solve.sources < e; ++solve.sources) {
            solve.rows[solve.sources] = syndromes + static_cast<std::size_t>(a + solve.sources) * gf::row_stride;
            solve.factors[solve.sources] = transposed +
                                           static_cast<std::size_t>(a + solve.sources) * static_cast<std::size_t>(e);
        }
        gf::multiply_add_batch(kernel(), solved.data(), solve.factors, e, solve.rows, solve.sources);
    }
}

// What the solved rows of the group put into its spare recovery row must be
// what the present rows left of it (the spare's syndrome, behind the others).
bool spare_agrees(const rebuild_group& entry, const std::uint8_t* syndromes, const std::uint8_t* solved) {
    const auto& column = gf::tables().column;
    const std::size_t e = entry.lost.size();
    alignas(32) std::uint8_t rest[gf::row_stride];
    std::memcpy(rest, syndromes + e * gf::row_stride, gf::row_stride);
    const auto spare = static_cast<std::size_t>(entry.recovery[e]);
    for (std::size_t b = 0; b < e; ++b) {
        const std::uint8_t factor = column[entry.lost[b]][spare];
        gf::multiply_add_rows(kernel(), rest, &factor, 1, solved + b * gf::row_stride);
    }
    return std::none_of(rest, rest + gf::row_stride, [](std::uint8_t b) { return b != 0; });
}

// A group whose spare disagrees: its lost lines stay lost, and the lines of
// it that came are in doubt.
void give_up_doubtful_group(rebuild_plan& plan, const rebuild_group& entry) {
    const std::uint32_t g = entry.group;
    const std::uint32_t k = data_rows_in_group(plan.layout, g);
    std::size_t next = 0;
    for (std::uint32_t t = 0; t < k; ++t) {
        const std::uint32_t line = t * plan.layout.groups + g;
        if (next < entry.lost.size() && entry.lost[next] == t) {
            plan.unrebuildable.push_back(line);
            ++next;
        } else {
            plan.doubtful.push_back(line);
        }
    }
    plan.group_entry[g] = -1;
}

}  // namespace

void finish_rebuild(rebuild_plan& plan) {
    plan.rebuilt.clear();
    recent_inverses inverses;
    std::vector<std::uint8_t> solved;
    for (rebuild_group& entry : plan.groups) {
        const std::uint32_t g = entry.group;
        const auto line_of = [&](std::uint32_t t) { return t * plan.layout.groups + g; };
        // The rows of the group's matrix (what lost row b puts into recovery
        // row j_a) are always independent: only a row that did not come
        // leaves a group unsolved.
        if (entry.rows_received != entry.rows_expected) {
            for (std::uint32_t t : entry.lost) plan.unrebuildable.push_back(line_of(t));
            plan.group_entry[g] = -1;
            continue;
        }
        std::uint8_t* syndromes = plan.rows.data() + static_cast<std::size_t>(entry.first_slot) * gf::row_stride;
        solve_group(entry, syndromes, inverses, solved);
        if (entry.spare) {
            if (!spare_agrees(entry, syndromes, solved.data())) {
                give_up_doubtful_group(plan, entry);
                continue;
            }
            entry.verified = true;
        }
        std::memcpy(syndromes, solved.data(), solved.size());
        entry.solved = true;
    }
    std::sort(plan.unrebuildable.begin(), plan.unrebuildable.end());
    std::sort(plan.doubtful.begin(), plan.doubtful.end());
    // The rebuilt lines in file order, each with its row: a group's lost
    // lines come in the order of its rows, so one count per group places them.
    plan.rebuilt_slots.clear();
    std::vector<std::uint32_t> next_slot(plan.layout.groups, 0);
    for (const rebuild_group& entry : plan.groups) next_slot[entry.group] = entry.first_slot;
    for (std::uint32_t line = 0, g = 0; line < plan.layout.data_rows; ++line) {
        if (plan.data_lost[line]) {
            const std::int32_t index = plan.group_entry[g];
            if (index >= 0 && plan.groups[static_cast<std::size_t>(index)].solved) {
                plan.rebuilt.push_back(line);
                plan.rebuilt_slots.push_back(next_slot[g]++);
            }
        }
        if (++g == plan.layout.groups) g = 0;
    }
}

void drop_unverified_groups(rebuild_plan& plan) {
    std::vector<std::uint32_t> kept, kept_slots;
    for (std::size_t n = 0; n < plan.rebuilt.size(); ++n) {
        const std::uint32_t line = plan.rebuilt[n];
        const std::uint32_t g = group_of_line(plan.layout, line);
        rebuild_group& entry = plan.groups[static_cast<std::size_t>(plan.group_entry[g])];
        if (entry.verified) {
            kept.push_back(line);
            kept_slots.push_back(plan.rebuilt_slots[n]);
        } else {
            plan.unrebuildable.push_back(line);
        }
    }
    plan.rebuilt_slots = std::move(kept_slots);
    for (rebuild_group& entry : plan.groups)
        if (entry.solved && !entry.verified) {
            entry.solved = false;
            plan.group_entry[entry.group] = -1;
        }
    plan.rebuilt = std::move(kept);
    std::sort(plan.unrebuildable.begin(), plan.unrebuildable.end());
}

bool get_rebuilt_row(const rebuild_plan& plan, std::uint32_t line, std::uint8_t* row) {
    if (line >= plan.layout.data_rows || !plan.data_lost[line]) return false;
    const std::int32_t index = plan.group_entry[group_of_line(plan.layout, line)];
    if (index < 0) return false;
    // A group still listed after finish_rebuild was rebuilt, every lost line of it.
    const rebuild_group& entry = plan.groups[static_cast<std::size_t>(index)];
    if (!entry.solved) return false;
    const auto t = static_cast<std::uint32_t>(index_in_group(plan.layout, line));
    const auto place = std::lower_bound(entry.lost.begin(), entry.lost.end(), t) - entry.lost.begin();
    std::memcpy(row,
                plan.rows.data() +
                    (static_cast<std::size_t>(entry.first_slot) + static_cast<std::size_t>(place)) * gf::row_stride,
                recovery_row_bytes);
    return true;
}

const std::uint8_t* rebuilt_row(const rebuild_plan& plan, std::size_t n) {
    return plan.rows.data() + static_cast<std::size_t>(plan.rebuilt_slots[n]) * gf::row_stride;
}

}  // namespace xavro

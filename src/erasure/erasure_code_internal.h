// What erasure_code.cpp shares with its tests: the field arithmetic and the
// row kernels, so that each kernel this machine has can be held against the
// plain one.
#pragma once

#include <cstdint>

namespace xavro::gf {

// Rows are worked on 64 bytes at a time: a recovery row's 62 bytes and two
// zero bytes, so that vector code never needs a tail.
inline constexpr int row_stride = 64;

std::uint8_t multiply(std::uint8_t a, std::uint8_t b);
std::uint8_t inverse(std::uint8_t a);  // a ≠ 0
// c(j, t) of erasure_code.h, for j + t < 255 (j < m, t < k, k + m ≤ 255).
std::uint8_t coefficient(int j, int t);

// Inverts the n × n matrix `a` (row-major) in place, n ≤ 32 (a matrix and
// its inverse side by side fill one row); false when singular or larger.
inline constexpr int max_inverted_size = row_stride / 2;
bool invert_matrix(std::uint8_t* a, int n);

// The inverse of the matrix a damaged group solves, c(recovery[a], lost[b])
// for a, b < n ≤ 32, by columns: by_column[a × n + b] = inverse[b][a].
void invert_recovery_matrix(const int* recovery, const std::uint32_t* lost, int n, std::uint8_t* by_column);

// plain: table lookups; wide: byte shuffles of nibble tables (x86-64 with
// AVX2, ARM64); affine: one affine byte instruction per 64-byte row (x86-64
// with AVX-512 and GFNI).
enum class row_kernel { plain, wide, affine };

// Whether this processor (and this build) runs the kernel.
bool row_kernel_available(row_kernel kernel);
// The kernel the code uses: the fastest available.
row_kernel chosen_row_kernel();

// For each j < count: row j of `destinations` (64 bytes each, one after
// another) ^= factors[j] × `source` (64 bytes).
void multiply_add_rows(row_kernel kernel, std::uint8_t* destinations, const std::uint8_t* factors, int count,
                       const std::uint8_t* source);

// For each j < count: row j of `destinations` ^= the sum over s < sources
// of factors[s][j] × rows[s], sources ≤ max_batch_sources. Each destination
// row is loaded and stored once for all the sources, which is what a batch
// of rows of one group saves.
inline constexpr int max_batch_sources = 4;
void multiply_add_batch(row_kernel kernel, std::uint8_t* destinations, const std::uint8_t* const* factors, int count,
                        const std::uint8_t* const* rows, int sources);

}  // namespace xavro::gf

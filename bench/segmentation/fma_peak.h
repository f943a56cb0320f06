// The core's 256-bit fused multiply-add at full rate: 12 independent chains
// of _mm256_fmadd_ps (enough to cover the latency of two FMA units), 16
// floating-point operations per instruction, `rounds` times each. Only where
// the processor has AVX2 and FMA; the caller times it (this file is built
// with -mavx2 and calls nothing shared).
#pragma once

constexpr int fma_chains = 12;
constexpr double fma_flop_per_round = fma_chains * 16.0;

// Returns a sum of the results, so that the work cannot be dropped.
float run_fma_chains(long rounds);

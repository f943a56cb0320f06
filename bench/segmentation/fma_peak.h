// The single-thread peak of this core's 256-bit fused multiply-add, measured:
// 12 independent chains of _mm256_fmadd_ps (enough to cover the latency of
// two FMA units), 16 floating-point operations per instruction. Only where
// the processor has AVX2 and FMA.
#pragma once

// Floating-point operations per second.
double measure_fma_peak();

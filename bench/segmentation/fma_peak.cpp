#include "fma_peak.h"

#include <immintrin.h>

float run_fma_chains(long rounds) {
    // Named variables rather than an array: GCC keeps an array of vectors in
    // memory across the asm barrier, and the chains then wait on it.
    __m256 c0 = _mm256_set1_ps(0.0f), c1 = _mm256_set1_ps(0.001f), c2 = _mm256_set1_ps(0.002f),
           c3 = _mm256_set1_ps(0.003f), c4 = _mm256_set1_ps(0.004f), c5 = _mm256_set1_ps(0.005f),
           c6 = _mm256_set1_ps(0.006f), c7 = _mm256_set1_ps(0.007f), c8 = _mm256_set1_ps(0.008f),
           c9 = _mm256_set1_ps(0.009f), c10 = _mm256_set1_ps(0.010f), c11 = _mm256_set1_ps(0.011f);
    const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
    for (long r = 0; r < rounds; ++r) {
        c0 = _mm256_fmadd_ps(c0, a, b);
        c1 = _mm256_fmadd_ps(c1, a, b);
        c2 = _mm256_fmadd_ps(c2, a, b);
        c3 = _mm256_fmadd_ps(c3, a, b);
        c4 = _mm256_fmadd_ps(c4, a, b);
        c5 = _mm256_fmadd_ps(c5, a, b);
        c6 = _mm256_fmadd_ps(c6, a, b);
        c7 = _mm256_fmadd_ps(c7, a, b);
        c8 = _mm256_fmadd_ps(c8, a, b);
        c9 = _mm256_fmadd_ps(c9, a, b);
        c10 = _mm256_fmadd_ps(c10, a, b);
        c11 = _mm256_fmadd_ps(c11, a, b);
        // Keeps the loop from being folded into a closed form.
        __asm__ volatile("" : "+x"(c0), "+x"(c1), "+x"(c2), "+x"(c3), "+x"(c4), "+x"(c5), "+x"(c6), "+x"(c7),
                         "+x"(c8), "+x"(c9), "+x"(c10), "+x"(c11));
    }
    const __m256 sum = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(c0, c1), _mm256_add_ps(c2, c3)),
                      _mm256_add_ps(_mm256_add_ps(c4, c5), _mm256_add_ps(c6, c7))),
        _mm256_add_ps(_mm256_add_ps(c8, c9), _mm256_add_ps(c10, c11)));
    return _mm256_cvtss_f32(sum);
}

#include "fma_peak.h"

#include <immintrin.h>

#include <chrono>

double measure_fma_peak() {
    constexpr int chains = 12;
    constexpr long rounds = 20'000'000;
    __m256 acc[chains];
    for (int i = 0; i < chains; ++i) acc[i] = _mm256_set1_ps(static_cast<float>(i) * 1e-3f);
    const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
    double best = 0.0;
    for (int repeat = 0; repeat < 5; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        for (long r = 0; r < rounds; ++r) {
            for (int i = 0; i < chains; ++i) acc[i] = _mm256_fmadd_ps(acc[i], a, b);
            // Keeps the chains in registers and the loop from being folded.
            __asm__ volatile("" : "+x"(acc[0]), "+x"(acc[1]), "+x"(acc[2]), "+x"(acc[3]), "+x"(acc[4]),
                             "+x"(acc[5]), "+x"(acc[6]), "+x"(acc[7]), "+x"(acc[8]), "+x"(acc[9]),
                             "+x"(acc[10]), "+x"(acc[11]));
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const double flops = static_cast<double>(rounds) * chains * 16.0 / took.count();
        if (flops > best) best = flops;
    }
    return best;
}

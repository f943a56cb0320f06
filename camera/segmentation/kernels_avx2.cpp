// The AVX2/FMA path: eight floats per register, fused multiply-add. Built
// with -mavx2 -mfma, alone in its file, and called only after the processor
// check: nothing from here may run on an older processor. Windows keeps the
// stack 16-byte aligned, and GCC may still spill 256-bit registers there with
// aligned moves (GCC bug 54412); this file is therefore assembled with
// unaligned vector moves on that target (CMakeLists.txt).
#include <immintrin.h>

#include "kernels_impl.h"

namespace zelcam::segmentation {
namespace {

struct Avx2 {
    using R = __m256;
    static constexpr int pixel_block = 6;
    static constexpr bool by_lane = false;
    static constexpr int width = 8;
    static R zero() { return _mm256_setzero_ps(); }
    static R set1(float x) { return _mm256_set1_ps(x); }
    static R load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, R x) { _mm256_storeu_ps(p, x); }
    static R add(R a, R b) { return _mm256_add_ps(a, b); }
    static R mul(R a, R b) { return _mm256_mul_ps(a, b); }
    static R div(R a, R b) { return _mm256_div_ps(a, b); }
    static R fmadd(R a, R b, R c) { return _mm256_fmadd_ps(a, b, c); }
    static R max(R a, R b) { return _mm256_max_ps(a, b); }
    static R min(R a, R b) { return _mm256_min_ps(a, b); }
    static R round(R x) { return _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    static R pow2(R n) {
        return _mm256_castsi256_ps(
            _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23));
    }
    static R exp(R x) { return exp_reduced<Avx2>(x); }
};

}  // namespace

const Kernels& avx2_kernels() {
    static const Kernels kernels = make_kernels<Avx2>();
    return kernels;
}

}  // namespace zelcam::segmentation

// The SSE2 path: four floats per register, multiply and add apart.
#include <emmintrin.h>

#include "kernels_impl.h"

namespace zelcam::segmentation {
namespace {

struct Sse2 {
    using R = __m128;
    static constexpr int pixel_block = 4;
    static constexpr bool by_lane = false;
    static constexpr int width = 4;
    static R zero() { return _mm_setzero_ps(); }
    static R set1(float x) { return _mm_set1_ps(x); }
    static R load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, R x) { _mm_storeu_ps(p, x); }
    static R add(R a, R b) { return _mm_add_ps(a, b); }
    static R mul(R a, R b) { return _mm_mul_ps(a, b); }
    static R div(R a, R b) { return _mm_div_ps(a, b); }
    static R fmadd(R a, R b, R c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static R max(R a, R b) { return _mm_max_ps(a, b); }
    static R min(R a, R b) { return _mm_min_ps(a, b); }
    // Rounds to nearest (the default rounding mode).
    static R round(R x) { return _mm_cvtepi32_ps(_mm_cvtps_epi32(x)); }
    // 2^n for integral n in the normal range.
    static R pow2(R n) {
        return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(_mm_cvtps_epi32(n), _mm_set1_epi32(127)), 23));
    }
    static R exp(R x) { return exp_reduced<Sse2>(x); }
};

}  // namespace

const Kernels& sse2_kernels() {
    static const Kernels kernels = make_kernels<Sse2>();
    return kernels;
}

}  // namespace zelcam::segmentation

// The NEON path of 64-bit Arm: four floats per register, fused multiply-add.
// NEON is in every 64-bit Arm processor, so this file needs no options of
// its own and may share inline functions with the rest.
#include <arm_neon.h>

#include "kernels_impl.h"

namespace zelcam::segmentation {
namespace {

struct Neon {
    using R = float32x4_t;
    // A pointwise block holds pixel_block x 2 sums, two registers of weights
    // and the broadcast input in the 32 vector registers; the block's size
    // is the one whose inner loop takes the fewest instructions per
    // multiply-add without spilling (docs/benchmarks.md).
    static constexpr int pixel_block = 8;
    static constexpr int width = 4;
    static R zero() { return vdupq_n_f32(0.0f); }
    static R set1(float x) { return vdupq_n_f32(x); }
    static R load(const float* p) { return vld1q_f32(p); }
    static void store(float* p, R x) { vst1q_f32(p, x); }
    static R add(R a, R b) { return vaddq_f32(a, b); }
    static R mul(R a, R b) { return vmulq_f32(a, b); }
    static R div(R a, R b) { return vdivq_f32(a, b); }
    static R fmadd(R a, R b, R c) { return vfmaq_f32(c, a, b); }
    // FMAXNM and FMINNM: a NaN in `a` gives `b`, as the scalar path's
    // comparison and SSE2's MAXPS do; FMAX would give the NaN.
    static R max(R a, R b) { return vmaxnmq_f32(a, b); }
    static R min(R a, R b) { return vminnmq_f32(a, b); }
    // To nearest, ties to even, as the x86 paths round.
    static R round(R x) { return vrndnq_f32(x); }
    // 2^n for integral n in the normal range.
    static R pow2(R n) {
        return vreinterpretq_f32_s32(vshlq_n_s32(vaddq_s32(vcvtq_s32_f32(n), vdupq_n_s32(127)), 23));
    }
    static R exp(R x) { return exp_reduced<Neon>(x); }
};

}  // namespace

const Kernels& neon_kernels() {
    static const Kernels kernels = make_kernels<Neon>();
    return kernels;
}

}  // namespace zelcam::segmentation

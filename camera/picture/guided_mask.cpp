// The guided filter at the mask's size, its coefficients applied per frame
// pixel. Fitting costs a few dozen operations per mask pixel (256x144 of
// them), streamed row by row through windows of a few rows, so that its
// working set stays in the processor's caches; what scales with the frame
// is one linear form per pixel, four coefficients interpolated between two
// mask rows widened to the frame's width as the frame's rows reach them.
#include "guided_mask.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "convert_rows.h"
#include "guided_fit.h"
#include "neon_rows.h"
#if defined(ZELCAM_PICTURE_AVX2)
#include "live_rows_avx2.h"
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace zelcam::picture {
namespace {

using std::size_t;

// For a linear upsampling of `source` samples over [lo, hi) of a line of
// `target` (pixel centres aligned, edges repeating): each target index's
// lower source index and the weight of the next, and the first and one past
// the last index whose centre lies inside.
void linear_taps(int source, int target, double lo, double hi, int* first, float* weight, int range[2]) {
    range[0] = static_cast<int>(std::clamp(std::ceil(lo - 0.5), 0.0, static_cast<double>(target)));
    range[1] = static_cast<int>(std::clamp(std::ceil(hi - 0.5), static_cast<double>(range[0]), static_cast<double>(target)));
    const double step = source / std::max(hi - lo, 1e-9);
    for (int i = range[0]; i < range[1]; ++i) {
        const double at = std::clamp((i + 0.5 - lo) * step - 0.5, 0.0, source - 1.0);
        const int j = std::min(static_cast<int>(at), std::max(source - 2, 0));
        first[i] = j;
        weight[i] = source > 1 ? static_cast<float>(at - j) : 0.0f;
    }
}

// The reciprocal of each window's size along n samples, windows cut at the
// ends.
std::vector<float> window_scales(int n, int radius) {
    std::vector<float> scales(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        scales[static_cast<size_t>(i)] = 1.0f / static_cast<float>(std::min(i + radius, n - 1) - std::max(i - radius, 0) + 1);
    }
    return scales;
}

} // namespace

GuidedMask::GuidedMask(int width, int height, int mask_width, int mask_height, GuideSettings settings)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), mask_width_(std::max(mask_width, 1)),
      mask_height_(std::max(mask_height, 1)), settings_(settings) {
    settings_.radius = std::max(settings_.radius, 0);
    settings_.eps = std::max(settings_.eps, 1e-6f);
    settings_.contrast = std::max(settings_.contrast, 1.0f);
    const auto w = static_cast<size_t>(mask_width_), h = static_cast<size_t>(mask_height_);
    const auto span = 2 * static_cast<size_t>(settings_.radius) + 1;
    across_scale_ = window_scales(mask_width_, settings_.radius);
    down_scale_ = window_scales(mask_height_, settings_.radius);
    padded_.resize(w + span - 1);
    ring_.resize(span * fit::plane_count * w);
    row_.resize(fit::plane_count * w);
    total_.resize(fit::plane_count * w);
    means_.resize(fit::plane_count * w);
    coefficients_.resize(4 * w * h);
    quads_.resize(4 * (w + 1) * h);
    resize(frame_, width_, height_);
    resize(small_, std::max((width_ + 1) / 2, 1), std::max((height_ + 1) / 2, 1));
    place(Window{});
}

void GuidedMask::resize(Spread& spread, int width, int height) {
    spread.width = width;
    spread.height = height;
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    if (spread.x0.size() < w) {
        spread.x0.resize(w);
        spread.fx.resize(w);
        spread.wide.resize(2 * 4 * w);
        spread.steps.resize(4 * w);
    }
    if (spread.y0.size() < h) {
        spread.y0.resize(h);
        spread.fy.resize(h);
    }
}

void GuidedMask::place(Spread& spread, const Window& window) {
    const double sx = static_cast<double>(spread.width) / width_, sy = static_cast<double>(spread.height) / height_;
    linear_taps(mask_width_, spread.width, window.left * sx, window.right * sx, spread.x0.data(), spread.fx.data(),
        spread.columns);
    linear_taps(mask_height_, spread.height, window.top * sy, window.bottom * sy, spread.y0.data(), spread.fy.data(),
        spread.rows);
    spread.wide_rows[0] = spread.wide_rows[1] = spread.steps_row = -1;
}

void GuidedMask::place(const Window& window) {
    window_ = window;
    if (!(window_.right > window_.left && window_.bottom > window_.top)) {
        window_ = Window{0, 0, static_cast<double>(width_), static_cast<double>(height_)};
    }
    place(frame_, window_);
    place(small_, window_);
}

void GuidedMask::small_size(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (small_.width == width && small_.height == height) return;
    resize(small_, width, height);
    place(small_, window_);
}

void GuidedMask::fit(const Image& guide, const float* mask) {
    const fit::Buffers buffers{static_cast<size_t>(mask_width_), static_cast<size_t>(mask_height_),
        static_cast<size_t>(settings_.radius), settings_.eps, settings_.contrast, across_scale_.data(), down_scale_.data(),
        padded_.data(), ring_.data(), row_.data(), total_.data(), means_.data(), coefficients_.data(), quads_.data()};
#if defined(ZELCAM_PICTURE_AVX2)
    if (rows::avx2_rows()) {
        rows::avx2::fit_windows(buffers, guide.pixels.data(), mask);
    } else {
        fit::fit_windows(buffers, guide.pixels.data(), mask);
    }
#else
    fit::fit_windows(buffers, guide.pixels.data(), mask);
#endif
    frame_.wide_rows[0] = frame_.wide_rows[1] = frame_.steps_row = -1;
    small_.wide_rows[0] = small_.wide_rows[1] = small_.steps_row = -1;
}

// Only the columns inside the window are widened: the planes of a row are
// indexed by the plane's column, so that the weights' rows read them in
// place.
const float* GuidedMask::wide_row(Spread& spread, size_t row) {
    const size_t slot = row % 2;
    const size_t fw = static_cast<size_t>(spread.width);
    float* out = spread.wide.data() + slot * 4 * fw;
    if (spread.wide_rows[slot] == static_cast<long>(row)) return out;
    spread.wide_rows[slot] = static_cast<long>(row);
    const float* quads = quads_.data() + row * 4 * static_cast<size_t>(mask_width_ + 1);
    const int* x0 = spread.x0.data();
    const float* fx = spread.fx.data();
    size_t x = static_cast<size_t>(spread.columns[0]);
    const size_t end = static_cast<size_t>(spread.columns[1]);
#if defined(__SSE2__)
    const auto at = [&](size_t i) {
        const float* q = quads + static_cast<size_t>(x0[i]) * 4;
        const __m128 lo = _mm_loadu_ps(q);
        return _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(q + 4), lo), _mm_set1_ps(fx[i])));
    };
    for (; x + 4 <= end; x += 4) {
        __m128 c0 = at(x), c1 = at(x + 1), c2 = at(x + 2), c3 = at(x + 3);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        _mm_storeu_ps(out + x, c0);
        _mm_storeu_ps(out + fw + x, c1);
        _mm_storeu_ps(out + 2 * fw + x, c2);
        _mm_storeu_ps(out + 3 * fw + x, c3);
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if (rows::neon_rows()) {
        const auto at = [&](size_t i) {
            const float* q = quads + static_cast<size_t>(x0[i]) * 4;
            const float32x4_t lo = vld1q_f32(q);
            return vaddq_f32(lo, vmulq_f32(vsubq_f32(vld1q_f32(q + 4), lo), vdupq_n_f32(fx[i])));
        };
        // Four columns' coefficients transposed into the four planes.
        const auto low = [](float32x4_t a, float32x4_t b) {
            return vreinterpretq_f32_f64(vtrn1q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
        };
        const auto high = [](float32x4_t a, float32x4_t b) {
            return vreinterpretq_f32_f64(vtrn2q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
        };
        for (; x + 4 <= end; x += 4) {
            const float32x4_t c0 = at(x), c1 = at(x + 1), c2 = at(x + 2), c3 = at(x + 3);
            const float32x4_t t0 = vtrn1q_f32(c0, c1), t1 = vtrn2q_f32(c0, c1);
            const float32x4_t t2 = vtrn1q_f32(c2, c3), t3 = vtrn2q_f32(c2, c3);
            vst1q_f32(out + x, low(t0, t2));
            vst1q_f32(out + fw + x, low(t1, t3));
            vst1q_f32(out + 2 * fw + x, high(t0, t2));
            vst1q_f32(out + 3 * fw + x, high(t1, t3));
        }
    }
#endif
    for (; x < end; ++x) {
        const float* q = quads + static_cast<size_t>(x0[x]) * 4;
        for (size_t c = 0; c < 4; ++c) out[c * fw + x] = q[c] + (q[c + 4] - q[c]) * fx[x];
    }
    return out;
}

void GuidedMask::row_weights(int y, const std::uint8_t* frame_row, std::uint16_t* weights) {
    weights_of(frame_, y, frame_row, weights);
}

void GuidedMask::small_row_weights(int y, const std::uint8_t* row, std::uint16_t* weights) {
    weights_of(small_, y, row, weights);
}

void GuidedMask::weights_of(Spread& spread, int y, const std::uint8_t* frame_row, std::uint16_t* weights) {
    const size_t fw = static_cast<size_t>(spread.width);
    const auto begin = static_cast<size_t>(spread.columns[0]), end = static_cast<size_t>(spread.columns[1]);
    if (y < spread.rows[0] || y >= spread.rows[1]) {
        std::fill(weights, weights + fw, std::uint16_t{0});
        return;
    }
    std::fill(weights, weights + begin, std::uint16_t{0});
    std::fill(weights + end, weights + fw, std::uint16_t{0});
    const auto row = static_cast<size_t>(spread.y0[static_cast<size_t>(y)]);
    const float* top = wide_row(spread, row);
    // The step from one mask row to the next, once for all the frame rows
    // between them.
    float* step = spread.steps.data();
    if (spread.steps_row != static_cast<long>(row)) {
        spread.steps_row = static_cast<long>(row);
        const float* bottom = mask_height_ > 1 ? wide_row(spread, row + 1) : top;
        top = wide_row(spread, row);
        for (size_t c = 0; c < 4; ++c) {
            for (size_t i = begin; i < end; ++i) step[c * fw + i] = bottom[c * fw + i] - top[c * fw + i];
        }
    }
    const float fy = spread.fy[static_cast<size_t>(y)];
    // The vector rows start at the window's first column: every pointer
    // moved there, the planes' stride kept.
    const size_t count = end - begin;
    top += begin;
    step += begin;
    frame_row += begin * 4;
    weights += begin;
    size_t x = 0;
#if defined(ZELCAM_PICTURE_AVX2)
    if (rows::avx2_rows()) x = rows::avx2::mask_weights(top, step, fw, fy, frame_row, count, weights);
#endif
#if defined(__SSE2__)
    const __m128 f = _mm_set1_ps(fy);
    const __m128 zero = _mm_setzero_ps();
    const __m128 full = _mm_set1_ps(256.0f);
    const __m128i byte = _mm_set1_epi32(0xFF);
    const auto coefficient = [&](size_t c, size_t i) {
        return _mm_add_ps(_mm_loadu_ps(top + c * fw + i), _mm_mul_ps(_mm_loadu_ps(step + c * fw + i), f));
    };
    const auto four = [&](size_t i) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame_row + i * 4));
        const __m128 vb = _mm_cvtepi32_ps(_mm_and_si128(px, byte));
        const __m128 vg = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), byte));
        const __m128 vr = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), byte));
        __m128 v = _mm_add_ps(_mm_mul_ps(coefficient(0, i), vb), _mm_mul_ps(coefficient(1, i), vg));
        v = _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(coefficient(2, i), vr)), coefficient(3, i));
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), full));
    };
    for (; x + 8 <= count; x += 8) {
        // At most 256: packing as signed 16 bits keeps it.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(weights + x), _mm_packs_epi32(four(x), four(x + 4)));
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if (rows::neon_rows()) {
        const float32x4_t zero = vdupq_n_f32(0.0f), full = vdupq_n_f32(256.0f);
        const auto coefficient = [&](size_t c, size_t i) {
            return vaddq_f32(vld1q_f32(top + c * fw + i), vmulq_f32(vld1q_f32(step + c * fw + i), vdupq_n_f32(fy)));
        };
        // The max and min that take a NaN as the SSE2 form does (to 0).
        const auto four = [&](size_t i, uint16x4_t b, uint16x4_t g, uint16x4_t r) {
            float32x4_t v = vaddq_f32(vmulq_f32(coefficient(0, i), vcvtq_f32_u32(vmovl_u16(b))),
                vmulq_f32(coefficient(1, i), vcvtq_f32_u32(vmovl_u16(g))));
            v = vaddq_f32(vaddq_f32(v, vmulq_f32(coefficient(2, i), vcvtq_f32_u32(vmovl_u16(r)))), coefficient(3, i));
            return vmovn_u32(vcvtq_u32_f32(vminnmq_f32(vmaxnmq_f32(v, zero), full)));
        };
        for (; x + 8 <= count; x += 8) {
            const uint8x8x4_t px = vld4_u8(frame_row + x * 4);
            const uint16x8_t b = vmovl_u8(px.val[0]), g = vmovl_u8(px.val[1]), r = vmovl_u8(px.val[2]);
            const uint16x4_t lo = four(x, vget_low_u16(b), vget_low_u16(g), vget_low_u16(r));
            vst1q_u16(weights + x, vcombine_u16(lo, four(x + 4, vget_high_u16(b), vget_high_u16(g), vget_high_u16(r))));
        }
    }
#endif
    for (; x < count; ++x) {
        float c[4];
        for (size_t k = 0; k < 4; ++k) c[k] = top[k * fw + x] + step[k * fw + x] * fy;
        const std::uint8_t* px = frame_row + x * 4;
        const float v = c[0] * px[0] + c[1] * px[1] + c[2] * px[2] + c[3];
        weights[x] = static_cast<std::uint16_t>(std::clamp(v, 0.0f, 256.0f));
    }
}

} // namespace zelcam::picture

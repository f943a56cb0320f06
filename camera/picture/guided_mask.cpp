// The guided filter at the mask's size, its coefficients applied per frame
// pixel. Fitting costs a few dozen operations per mask pixel (256x144 of
// them), streamed row by row through windows of a few rows, so that its
// working set stays in the processor's caches; what scales with the frame
// is one linear form per pixel, four coefficients interpolated between two
// mask rows widened to the frame's width as the frame's rows reach them.
#include "guided_mask.h"

#include <algorithm>
#include <cstddef>

#include "convert_rows.h"
#include "guided_fit.h"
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

// Each target index's lower source index and the weight of the next, for a
// linear upsampling with pixel centres aligned and edges repeating.
void linear_taps(int source, int target, std::vector<int>& first, std::vector<float>& weight) {
    first.resize(static_cast<size_t>(target));
    weight.resize(static_cast<size_t>(target));
    const double step = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        const double at = std::clamp((i + 0.5) * step - 0.5, 0.0, source - 1.0);
        const int j = std::min(static_cast<int>(at), std::max(source - 2, 0));
        first[static_cast<size_t>(i)] = j;
        weight[static_cast<size_t>(i)] = source > 1 ? static_cast<float>(at - j) : 0.0f;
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
    wide_.resize(2 * 4 * static_cast<size_t>(width_));
    steps_.resize(4 * static_cast<size_t>(width_));
    linear_taps(mask_width_, width_, x0_, fx_);
    linear_taps(mask_height_, height_, y0_, fy_);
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
    wide_rows_[0] = wide_rows_[1] = steps_row_ = -1;
}

const float* GuidedMask::wide_row(size_t row) {
    const size_t slot = row % 2;
    float* out = wide_.data() + slot * 4 * static_cast<size_t>(width_);
    if (wide_rows_[slot] == static_cast<long>(row)) return out;
    wide_rows_[slot] = static_cast<long>(row);
    const size_t fw = static_cast<size_t>(width_);
    const float* quads = quads_.data() + row * 4 * static_cast<size_t>(mask_width_ + 1);
    size_t x = 0;
#if defined(__SSE2__)
    const auto at = [&](size_t i) {
        const float* q = quads + static_cast<size_t>(x0_[i]) * 4;
        const __m128 lo = _mm_loadu_ps(q);
        return _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(q + 4), lo), _mm_set1_ps(fx_[i])));
    };
    for (; x + 4 <= fw; x += 4) {
        __m128 c0 = at(x), c1 = at(x + 1), c2 = at(x + 2), c3 = at(x + 3);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        _mm_storeu_ps(out + x, c0);
        _mm_storeu_ps(out + fw + x, c1);
        _mm_storeu_ps(out + 2 * fw + x, c2);
        _mm_storeu_ps(out + 3 * fw + x, c3);
    }
#endif
    for (; x < fw; ++x) {
        const float* q = quads + static_cast<size_t>(x0_[x]) * 4;
        for (size_t c = 0; c < 4; ++c) out[c * fw + x] = q[c] + (q[c + 4] - q[c]) * fx_[x];
    }
    return out;
}

void GuidedMask::row_weights(int y, const std::uint8_t* frame_row, std::uint16_t* weights) {
    const size_t fw = static_cast<size_t>(width_);
    const auto row = static_cast<size_t>(y0_[static_cast<size_t>(y)]);
    const float* top = wide_row(row);
    // The step from one mask row to the next, once for all the frame rows
    // between them.
    float* step = steps_.data();
    if (steps_row_ != static_cast<long>(row)) {
        steps_row_ = static_cast<long>(row);
        const float* bottom = mask_height_ > 1 ? wide_row(row + 1) : top;
        top = wide_row(row);
        for (size_t i = 0; i < 4 * fw; ++i) step[i] = bottom[i] - top[i];
    }
    const float fy = fy_[static_cast<size_t>(y)];
    size_t x = 0;
#if defined(ZELCAM_PICTURE_AVX2)
    if (rows::avx2_rows()) x = rows::avx2::mask_weights(top, step, fw, fy, frame_row, fw, weights);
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
    for (; x + 8 <= fw; x += 8) {
        // At most 256: packing as signed 16 bits keeps it.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(weights + x), _mm_packs_epi32(four(x), four(x + 4)));
    }
#endif
    for (; x < fw; ++x) {
        float c[4];
        for (size_t k = 0; k < 4; ++k) c[k] = top[k * fw + x] + step[k * fw + x] * fy;
        const std::uint8_t* px = frame_row + x * 4;
        const float v = c[0] * px[0] + c[1] * px[1] + c[2] * px[2] + c[3];
        weights[x] = static_cast<std::uint16_t>(std::clamp(v, 0.0f, 256.0f));
    }
}

} // namespace zelcam::picture

// The guided filter at the mask's size, its coefficients applied per frame
// pixel. Fitting costs a few dozen operations per mask pixel (256x144 of
// them); what scales with the frame is one linear form per pixel, four
// coefficients interpolated between two rows prepared once per mask.
#include "guided_mask.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace zelcam::picture {
namespace {

using std::size_t;

// Inputs of the fit, one plane each at the mask's size.
enum Plane : size_t { b, g, r, p, bp, gp, rp, bb, bg, br, gg, gr, rr, plane_count };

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

// The mean over windows of 2 * radius + 1 samples, cut at the ends: across
// each row of a w x h plane into `line`, then down into `out`. Each sum is
// taken afresh from its few samples (nothing drifts as a running sum
// would), the row copied between zeros first (`padded`, w + 2 * radius
// floats) so that every window has the same taps and the loops vectorise.
void box_plane(const float* __restrict in, std::size_t w, std::size_t h, std::size_t radius,
    const float* __restrict across_scale, const float* __restrict down_scale, float* __restrict padded,
    float* __restrict line, float* __restrict out) {
    for (std::size_t y = 0; y < h; ++y) {
        std::copy(in + y * w, in + y * w + w, padded + radius);
        float* to = line + y * w;
        std::copy(padded, padded + w, to);
        for (std::size_t d = 1; d <= 2 * radius; ++d) {
            for (std::size_t x = 0; x < w; ++x) to[x] += padded[x + d];
        }
        for (std::size_t x = 0; x < w; ++x) to[x] *= across_scale[x];
    }
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t lo = y < radius ? 0 : y - radius;
        const std::size_t hi = std::min(y + radius, h - 1);
        float* to = out + y * w;
        std::copy(line + lo * w, line + lo * w + w, to);
        for (std::size_t v = lo + 1; v <= hi; ++v) {
            const float* from = line + v * w;
            for (std::size_t x = 0; x < w; ++x) to[x] += from[x];
        }
        const float scale = down_scale[y];
        for (std::size_t x = 0; x < w; ++x) to[x] *= scale;
    }
}

// Per window: a = (cov(I) + eps)^-1 cov(I, p), b = mean(p) - a . mean(I),
// from the window means `m` (planes of n values, in the order of Plane)
// into the first four planes of `out`. The colours' variances are
// differences of means of about the same size; in float they keep about
// 1e-7 of 1, far below eps.
void solve_windows(const float* __restrict m, std::size_t n, float eps, float* __restrict out) {
    for (std::size_t i = 0; i < n; ++i) {
        const float mb = m[b * n + i], mg = m[g * n + i], mr = m[r * n + i], mp = m[p * n + i];
        const float sbb = m[bb * n + i] - mb * mb + eps, sbg = m[bg * n + i] - mb * mg, sbr = m[br * n + i] - mb * mr;
        const float sgg = m[gg * n + i] - mg * mg + eps, sgr = m[gr * n + i] - mg * mr, srr = m[rr * n + i] - mr * mr + eps;
        const float cb = m[bp * n + i] - mb * mp, cg = m[gp * n + i] - mg * mp, cr = m[rp * n + i] - mr * mp;
        // The symmetric 3x3 inverse by cofactors; eps keeps it well away
        // from singular.
        const float i00 = sgg * srr - sgr * sgr, i01 = sbr * sgr - sbg * srr, i02 = sbg * sgr - sbr * sgg;
        const float i11 = sbb * srr - sbr * sbr, i12 = sbg * sbr - sbb * sgr, i22 = sbb * sgg - sbg * sbg;
        const float inverse_det = 1.0f / (sbb * i00 + sbg * i01 + sbr * i02);
        const float ab = (i00 * cb + i01 * cg + i02 * cr) * inverse_det;
        const float ag = (i01 * cb + i11 * cg + i12 * cr) * inverse_det;
        const float ar = (i02 * cb + i12 * cg + i22 * cr) * inverse_det;
        out[b * n + i] = ab;
        out[g * n + i] = ag;
        out[r * n + i] = ar;
        out[p * n + i] = mp - ab * mb - ag * mg - ar * mr;
    }
}

} // namespace

GuidedMask::GuidedMask(int width, int height, int mask_width, int mask_height, GuideSettings settings)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), mask_width_(std::max(mask_width, 1)),
      mask_height_(std::max(mask_height, 1)), settings_(settings),
      planes_(plane_count * static_cast<size_t>(mask_width_) * static_cast<size_t>(mask_height_)), means_(planes_.size()),
      line_(static_cast<size_t>(mask_width_) * static_cast<size_t>(mask_height_)),
      across_scale_(static_cast<size_t>(mask_width_)), down_scale_(static_cast<size_t>(mask_height_)),
      padded_(static_cast<size_t>(mask_width_ + 2 * std::max(settings.radius, 0))),
      quads_(4 * static_cast<size_t>(mask_width_ + 1)),
      wide_(4 * static_cast<size_t>(width_) * static_cast<size_t>(mask_height_)) {
    settings_.radius = std::max(settings_.radius, 0);
    settings_.eps = std::max(settings_.eps, 1e-6f);
    settings_.contrast = std::max(settings_.contrast, 1.0f);
    const auto window_scales = [&](std::vector<float>& scales) {
        const int n = static_cast<int>(scales.size()), r = settings_.radius;
        for (int i = 0; i < n; ++i) scales[static_cast<size_t>(i)] = 1.0f / static_cast<float>(std::min(i + r, n - 1) - std::max(i - r, 0) + 1);
    };
    window_scales(across_scale_);
    window_scales(down_scale_);
    linear_taps(mask_width_, width_, x0_, fx_);
    linear_taps(mask_height_, height_, y0_, fy_);
}

void GuidedMask::fit(const Image& guide, const float* mask) {
    const size_t w = static_cast<size_t>(mask_width_), h = static_cast<size_t>(mask_height_), n = w * h;
    float* in[plane_count];
    const float* m[plane_count];
    for (size_t k = 0; k < plane_count; ++k) {
        in[k] = planes_.data() + k * n;
        m[k] = means_.data() + k * n;
    }
    constexpr float unit = 1.0f / 255.0f;
    const std::uint8_t* px = guide.pixels.data();
    for (size_t i = 0; i < n; ++i) {
        const float vb = px[i * 4] * unit, vg = px[i * 4 + 1] * unit, vr = px[i * 4 + 2] * unit;
        const float vp = std::clamp(mask[i], 0.0f, 1.0f);
        in[b][i] = vb, in[g][i] = vg, in[r][i] = vr, in[p][i] = vp;
        in[bp][i] = vb * vp, in[gp][i] = vg * vp, in[rp][i] = vr * vp;
        in[bb][i] = vb * vb, in[bg][i] = vb * vg, in[br][i] = vb * vr;
        in[gg][i] = vg * vg, in[gr][i] = vg * vr, in[rr][i] = vr * vr;
    }
    const auto radius = static_cast<size_t>(settings_.radius);
    const auto box = [&](size_t count) {
        for (size_t k = 0; k < count; ++k) {
            box_plane(in[k], w, h, radius, across_scale_.data(), down_scale_.data(), padded_.data(), line_.data(),
                means_.data() + k * n);
        }
    };
    box(plane_count);

    solve_windows(means_.data(), n, settings_.eps, planes_.data());
    box(4);

    // Into weights 0..256 per byte of colour, the contrast stretch folded in:
    // 256 * (k * (a . I / 255 + b - 0.5) + 0.5), plus 0.5 to round when the
    // weight is truncated; the four of a mask pixel side by side, then
    // across to the frame's width, each of the four into its own plane.
    const float k = settings_.contrast;
    const float scale[4] = {256.0f * k * unit, 256.0f * k * unit, 256.0f * k * unit, 256.0f * k};
    const float offset[4] = {0.0f, 0.0f, 0.0f, 256.0f * (0.5f - 0.5f * k) + 0.5f};
    const size_t fw = static_cast<size_t>(width_);
    float* quads = quads_.data();
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            for (size_t c = 0; c < 4; ++c) quads[x * 4 + c] = m[c][y * w + x] * scale[c] + offset[c];
        }
        // One more mask pixel, the last again, for the taps' next.
        std::copy(quads + (w - 1) * 4, quads + w * 4, quads + w * 4);
        float* out = wide_.data() + y * 4 * fw;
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
    }
}

void GuidedMask::row_weights(int y, const std::uint8_t* frame_row, std::uint16_t* weights) const {
    const size_t fw = static_cast<size_t>(width_);
    const auto row = static_cast<size_t>(y0_[static_cast<size_t>(y)]);
    const float* top = wide_.data() + row * 4 * fw;
    const float* bottom = mask_height_ > 1 ? top + 4 * fw : top;
    const float fy = fy_[static_cast<size_t>(y)];
    size_t x = 0;
#if defined(__SSE2__)
    const __m128 f = _mm_set1_ps(fy);
    const __m128 zero = _mm_setzero_ps();
    const __m128 full = _mm_set1_ps(256.0f);
    const __m128i byte = _mm_set1_epi32(0xFF);
    const auto coefficient = [&](size_t c, size_t i) {
        const __m128 a = _mm_loadu_ps(top + c * fw + i);
        return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(bottom + c * fw + i), a), f));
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
        for (size_t k = 0; k < 4; ++k) c[k] = top[k * fw + x] + (bottom[k * fw + x] - top[k * fw + x]) * fy;
        const std::uint8_t* px = frame_row + x * 4;
        const float v = c[0] * px[0] + c[1] * px[1] + c[2] * px[2] + c[3];
        weights[x] = static_cast<std::uint16_t>(std::clamp(v, 0.0f, 256.0f));
    }
}

} // namespace zelcam::picture

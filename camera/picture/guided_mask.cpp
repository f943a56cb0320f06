// The guided filter at the mask's size, its coefficients applied per frame
// pixel. Fitting costs a few dozen operations per mask pixel (256x144 of
// them); what scales with the frame is one linear form per pixel, four
// coefficients interpolated between two rows prepared once per mask.
#include "guided_mask.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// The mean over a window of 2 * radius + 1 samples, cut at the ends, of n
// samples `step` apart. Summed in double so that the variances taken from
// these means keep their digits.
void box_line(const float* in, size_t step, int n, int radius, double* sums, float* out) {
    double total = 0;
    for (int i = 0; i < n; ++i) {
        total += in[static_cast<size_t>(i) * step];
        sums[i + 1] = total;
    }
    sums[0] = 0;
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(i - radius, 0);
        const int hi = std::min(i + radius, n - 1);
        out[static_cast<size_t>(i) * step] = static_cast<float>((sums[hi + 1] - sums[lo]) / (hi - lo + 1));
    }
}

} // namespace

GuidedMask::GuidedMask(int width, int height, int mask_width, int mask_height, GuideSettings settings)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), mask_width_(std::max(mask_width, 1)),
      mask_height_(std::max(mask_height, 1)), settings_(settings),
      planes_(plane_count * static_cast<size_t>(mask_width_) * static_cast<size_t>(mask_height_)), means_(planes_.size()),
      line_(static_cast<size_t>(mask_width_) * static_cast<size_t>(mask_height_)),
      sums_(static_cast<size_t>(std::max(mask_width_, mask_height_)) + 1),
      wide_(4 * static_cast<size_t>(width_) * static_cast<size_t>(mask_height_)) {
    settings_.radius = std::max(settings_.radius, 0);
    settings_.eps = std::max(settings_.eps, 1e-6f);
    settings_.contrast = std::max(settings_.contrast, 1.0f);
    linear_taps(mask_width_, width_, x0_, fx_);
    linear_taps(mask_height_, height_, y0_, fy_);
}

void GuidedMask::fit(const Image& guide, const float* mask) {
    const size_t w = static_cast<size_t>(mask_width_), h = static_cast<size_t>(mask_height_), n = w * h;
    const auto plane = [&](std::vector<float>& v, size_t k) { return v.data() + k * n; };
    constexpr float unit = 1.0f / 255.0f;
    for (size_t i = 0; i < n; ++i) {
        const std::uint8_t* px = guide.pixels.data() + i * 4;
        const float vb = px[0] * unit, vg = px[1] * unit, vr = px[2] * unit;
        const float vp = std::clamp(mask[i], 0.0f, 1.0f);
        const float in[plane_count] = {vb, vg, vr, vp, vb * vp, vg * vp, vr * vp, vb * vb, vb * vg, vb * vr, vg * vg, vg * vr, vr * vr};
        for (size_t k = 0; k < plane_count; ++k) planes_[k * n + i] = in[k];
    }
    const int radius = settings_.radius;
    const auto box = [&](size_t count) {
        for (size_t k = 0; k < count; ++k) {
            for (size_t y = 0; y < h; ++y) box_line(plane(planes_, k) + y * w, 1, mask_width_, radius, sums_.data(), line_.data() + y * w);
            for (size_t x = 0; x < w; ++x) box_line(line_.data() + x, w, mask_height_, radius, sums_.data(), plane(means_, k) + x);
        }
    };
    box(plane_count);

    // Per window: a = (cov(I) + eps)^-1 cov(I, p), b = mean(p) - a . mean(I),
    // written over the first four input planes.
    const double eps = settings_.eps;
    for (size_t i = 0; i < n; ++i) {
        const auto m = [&](size_t k) { return static_cast<double>(means_[k * n + i]); };
        const double mb = m(b), mg = m(g), mr = m(r), mp = m(p);
        const double sbb = m(bb) - mb * mb + eps, sbg = m(bg) - mb * mg, sbr = m(br) - mb * mr;
        const double sgg = m(gg) - mg * mg + eps, sgr = m(gr) - mg * mr, srr = m(rr) - mr * mr + eps;
        const double cb = m(bp) - mb * mp, cg = m(gp) - mg * mp, cr = m(rp) - mr * mp;
        // The symmetric 3x3 inverse by cofactors; eps keeps it well away
        // from singular.
        const double i00 = sgg * srr - sgr * sgr, i01 = sbr * sgr - sbg * srr, i02 = sbg * sgr - sbr * sgg;
        const double i11 = sbb * srr - sbr * sbr, i12 = sbg * sbr - sbb * sgr, i22 = sbb * sgg - sbg * sbg;
        const double det = sbb * i00 + sbg * i01 + sbr * i02;
        const double ab = (i00 * cb + i01 * cg + i02 * cr) / det;
        const double ag = (i01 * cb + i11 * cg + i12 * cr) / det;
        const double ar = (i02 * cb + i12 * cg + i22 * cr) / det;
        planes_[b * n + i] = static_cast<float>(ab);
        planes_[g * n + i] = static_cast<float>(ag);
        planes_[r * n + i] = static_cast<float>(ar);
        planes_[p * n + i] = static_cast<float>(mp - ab * mb - ag * mg - ar * mr);
    }
    box(4);

    // Into weights 0..256 per byte of colour, the contrast stretch folded in:
    // 256 * (k * (a . I / 255 + b - 0.5) + 0.5), plus 0.5 to round when the
    // weight is truncated. Then across to the frame's width.
    const float k = settings_.contrast;
    const float scale = 256.0f * k * unit;
    const size_t fw = static_cast<size_t>(width_);
    for (size_t y = 0; y < h; ++y) {
        for (size_t c = 0; c < 4; ++c) {
            const float* in = plane(means_, c) + y * w;
            float* out = wide_.data() + (y * 4 + c) * fw;
            const float s = c < 3 ? scale : 256.0f * k;
            const float offset = c < 3 ? 0.0f : 256.0f * (0.5f - 0.5f * k) + 0.5f;
            for (size_t x = 0; x < fw; ++x) {
                const auto j = static_cast<size_t>(x0_[x]);
                const float lo = in[j];
                const float hi = mask_width_ > 1 ? in[j + 1] : lo;
                out[x] = (lo + (hi - lo) * fx_[x]) * s + offset;
            }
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

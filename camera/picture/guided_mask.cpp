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

// What the fit averages over each window, one row of mask_width values each.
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

// The reciprocal of each window's size along n samples, windows cut at the
// ends.
std::vector<float> window_scales(int n, int radius) {
    std::vector<float> scales(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        scales[static_cast<size_t>(i)] = 1.0f / static_cast<float>(std::min(i + radius, n - 1) - std::max(i - radius, 0) + 1);
    }
    return scales;
}

// Window means across one row of w values. Each sum is taken afresh from
// its few samples (nothing drifts as a running sum would), the row copied
// between zeros first (`padded`, w + 2 * radius floats) so that every window
// has the same taps and the loops vectorise.
void box_across(const float* __restrict in, size_t w, size_t radius, const float* __restrict scale,
    float* __restrict padded, float* __restrict out) {
    std::copy(in, in + w, padded + radius);
    std::copy(padded, padded + w, out);
    for (size_t d = 1; d <= 2 * radius; ++d) {
        for (size_t x = 0; x < w; ++x) out[x] += padded[x + d];
    }
    for (size_t x = 0; x < w; ++x) out[x] *= scale[x];
}

// Window means over h rows of `planes` rows of w values each: make_row(y,
// row) writes input row y, use_row(y, means) takes the means of output row
// y. Rows enter one at a time, averaged across, into a ring of the
// 2 * radius + 1 a window spans (`ring`), and a running total down
// (`total`) takes each in and lets it go when the window has passed it;
// nothing of the size of the whole mask is written. The total's rounding
// drifts by about 1e-7 of its size per row; sums of whole numbers (a mask
// of 0 or 1) stay exact.
template <class MakeRow, class UseRow>
void box_rows(size_t w, size_t h, size_t planes, size_t radius, const float* across_scale, const float* down_scale,
    float* padded, float* ring, float* row, float* total, float* means, MakeRow make_row, UseRow use_row) {
    const size_t span = 2 * radius + 1, n = planes * w;
    std::fill(total, total + n, 0.0f);
    size_t entered = 0;
    for (size_t y = 0; y < h; ++y) {
        // Row y - radius - 1 leaves before the row that takes its place in
        // the ring (y + radius, if there is one) enters.
        if (y > radius) {
            const float* leaving = ring + ((y - radius - 1) % span) * n;
            for (size_t i = 0; i < n; ++i) total[i] -= leaving[i];
        }
        const size_t hi = std::min(y + radius, h - 1);
        for (; entered <= hi; ++entered) {
            make_row(entered, row);
            float* slot = ring + (entered % span) * n;
            for (size_t k = 0; k < planes; ++k) box_across(row + k * w, w, radius, across_scale, padded, slot + k * w);
            for (size_t i = 0; i < n; ++i) total[i] += slot[i];
        }
        const float scale = down_scale[y];
        for (size_t i = 0; i < n; ++i) means[i] = total[i] * scale;
        use_row(y, means);
    }
}

// Per window: a = (cov(I) + eps)^-1 cov(I, p), b = mean(p) - a . mean(I),
// from the window means `m` of w pixels (planes of w values, in the order
// of Plane) into `out` (a for blue, green, red, then b, w values each).
// The colours' variances are differences of means of about the same size;
// in float they keep about 1e-7 of 1, far below eps.
void solve_windows(const float* __restrict m, size_t w, float eps, float* __restrict out) {
    for (size_t i = 0; i < w; ++i) {
        const float mb = m[b * w + i], mg = m[g * w + i], mr = m[r * w + i], mp = m[p * w + i];
        const float sbb = m[bb * w + i] - mb * mb + eps, sbg = m[bg * w + i] - mb * mg, sbr = m[br * w + i] - mb * mr;
        const float sgg = m[gg * w + i] - mg * mg + eps, sgr = m[gr * w + i] - mg * mr, srr = m[rr * w + i] - mr * mr + eps;
        const float cb = m[bp * w + i] - mb * mp, cg = m[gp * w + i] - mg * mp, cr = m[rp * w + i] - mr * mp;
        // The symmetric 3x3 inverse by cofactors; eps keeps it well away
        // from singular.
        const float i00 = sgg * srr - sgr * sgr, i01 = sbr * sgr - sbg * srr, i02 = sbg * sgr - sbr * sgg;
        const float i11 = sbb * srr - sbr * sbr, i12 = sbg * sbr - sbb * sgr, i22 = sbb * sgg - sbg * sbg;
        const float inverse_det = 1.0f / (sbb * i00 + sbg * i01 + sbr * i02);
        const float ab = (i00 * cb + i01 * cg + i02 * cr) * inverse_det;
        const float ag = (i01 * cb + i11 * cg + i12 * cr) * inverse_det;
        const float ar = (i02 * cb + i12 * cg + i22 * cr) * inverse_det;
        out[i] = ab;
        out[w + i] = ag;
        out[2 * w + i] = ar;
        out[3 * w + i] = mp - ab * mb - ag * mg - ar * mr;
    }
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
    ring_.resize(span * plane_count * w);
    row_.resize(plane_count * w);
    total_.resize(plane_count * w);
    means_.resize(plane_count * w);
    coefficients_.resize(4 * w * h);
    quads_.resize(4 * (w + 1) * h);
    wide_.resize(2 * 4 * static_cast<size_t>(width_));
    steps_.resize(4 * static_cast<size_t>(width_));
    linear_taps(mask_width_, width_, x0_, fx_);
    linear_taps(mask_height_, height_, y0_, fy_);
}

void GuidedMask::fit(const Image& guide, const float* mask) {
    const size_t w = static_cast<size_t>(mask_width_), h = static_cast<size_t>(mask_height_);
    const auto radius = static_cast<size_t>(settings_.radius);
    constexpr float unit = 1.0f / 255.0f;
    const float eps = settings_.eps;

    // The colours, the mask and their products, averaged over the windows;
    // each window solved for its a and b.
    box_rows(w, h, plane_count, radius, across_scale_.data(), down_scale_.data(), padded_.data(), ring_.data(), row_.data(),
        total_.data(), means_.data(),
        [&](size_t y, float* in) {
            const std::uint8_t* px = guide.pixels.data() + y * w * 4;
            const float* m = mask + y * w;
            for (size_t x = 0; x < w; ++x) {
                const float vb = px[x * 4] * unit, vg = px[x * 4 + 1] * unit, vr = px[x * 4 + 2] * unit;
                // Written so that a NaN counts as 0.
                const float vp = m[x] > 0.0f ? std::min(m[x], 1.0f) : 0.0f;
                in[b * w + x] = vb, in[g * w + x] = vg, in[r * w + x] = vr, in[p * w + x] = vp;
                in[bp * w + x] = vb * vp, in[gp * w + x] = vg * vp, in[rp * w + x] = vr * vp;
                in[bb * w + x] = vb * vb, in[bg * w + x] = vb * vg, in[br * w + x] = vb * vr;
                in[gg * w + x] = vg * vg, in[gr * w + x] = vg * vr, in[rr * w + x] = vr * vr;
            }
        },
        [&](size_t y, const float* means) { solve_windows(means, w, eps, coefficients_.data() + y * 4 * w); });

    // The windows' a and b averaged in turn, into weights 0..256 per byte of
    // colour with the contrast stretch folded in: 256 * (k * (a . I / 255 +
    // b - 0.5) + 0.5), plus 0.5 to round when the weight is truncated. The
    // four of a mask pixel side by side, one more pixel at the end (the last
    // again) for the taps' next.
    const float k = settings_.contrast;
    const float scale[4] = {256.0f * k * unit, 256.0f * k * unit, 256.0f * k * unit, 256.0f * k};
    const float offset[4] = {0.0f, 0.0f, 0.0f, 256.0f * (0.5f - 0.5f * k) + 0.5f};
    box_rows(w, h, 4, radius, across_scale_.data(), down_scale_.data(), padded_.data(), ring_.data(), row_.data(), total_.data(),
        means_.data(), [&](size_t y, float* in) { std::copy_n(coefficients_.data() + y * 4 * w, 4 * w, in); },
        [&](size_t y, const float* means) {
            float* quads = quads_.data() + y * 4 * (w + 1);
            for (size_t x = 0; x < w; ++x) {
                for (size_t c = 0; c < 4; ++c) quads[x * 4 + c] = means[c * w + x] * scale[c] + offset[c];
            }
            std::copy(quads + (w - 1) * 4, quads + w * 4, quads + w * 4);
        });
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

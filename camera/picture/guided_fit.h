// The guided filter's fit (guided_mask.h): window means of the colours and
// the mask, each window solved for its linear model, and those models
// averaged in turn into blend weights. Compiled twice, with SSE2 in
// guided_mask.cpp and with AVX2 in guided_fit_avx2.cpp (chosen at run time;
// on Arm once, in guided_mask.cpp, where the compiler's vectors are NEON's):
// each file gets its own copy (internal linkage), and nothing here calls a
// library template, which an AVX2 file would otherwise lend to the rest of
// the program. Element-wise float arithmetic in a fixed order: both copies
// give the same values. Internal to the picture pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelcam::picture::fit {

// The fit's sizes, settings and working memory (see GuidedMask's members).
struct Buffers {
    std::size_t w, h, radius;
    float eps, contrast;
    const float* across_scale;
    const float* down_scale;
    float* padded;
    float* ring;
    float* row;
    float* total;
    float* means;
    float* coefficients;
    float* quads;
};

namespace {

using std::size_t;

// What the fit averages over each window, one row of mask_width values each.
enum Plane : size_t { b, g, r, p, bp, gp, rp, bb, bg, br, gg, gr, rr, plane_count };

inline void copy_floats(const float* from, size_t n, float* to) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// Window means across one row of w values. Each sum is taken afresh from
// its few samples (nothing drifts as a running sum would), the row copied
// between zeros first (`padded`, w + 2 * radius floats) so that every window
// has the same taps and the loops vectorise.
void box_across(const float* __restrict in, size_t w, size_t radius, const float* __restrict scale,
    float* __restrict padded, float* __restrict out) {
    copy_floats(in, w, padded + radius);
    copy_floats(padded, w, out);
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
void box_rows(const Buffers& f, size_t planes, MakeRow make_row, UseRow use_row) {
    const size_t w = f.w, h = f.h, radius = f.radius;
    const size_t span = 2 * radius + 1, n = planes * w;
    for (size_t i = 0; i < n; ++i) f.total[i] = 0.0f;
    size_t entered = 0;
    for (size_t y = 0; y < h; ++y) {
        // Row y - radius - 1 leaves before the row that takes its place in
        // the ring (y + radius, if there is one) enters.
        if (y > radius) {
            const float* leaving = f.ring + ((y - radius - 1) % span) * n;
            for (size_t i = 0; i < n; ++i) f.total[i] -= leaving[i];
        }
        const size_t hi = y + radius < h - 1 ? y + radius : h - 1;
        for (; entered <= hi; ++entered) {
            make_row(entered, f.row);
            float* slot = f.ring + (entered % span) * n;
            for (size_t k = 0; k < planes; ++k) box_across(f.row + k * w, w, radius, f.across_scale, f.padded, slot + k * w);
            for (size_t i = 0; i < n; ++i) f.total[i] += slot[i];
        }
        const float scale = f.down_scale[y];
        for (size_t i = 0; i < n; ++i) f.means[i] = f.total[i] * scale;
        use_row(y, f.means);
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

// `guide`: BGRX bytes of w x h pixels; `mask`: w * h values (clamped to
// [0, 1], NaN taken as 0). Writes f.quads: per mask pixel the four weights'
// coefficients side by side, one more pixel at the end of each row.
void fit_windows(const Buffers& f, const std::uint8_t* guide, const float* mask) {
    const size_t w = f.w;
    constexpr float unit = 1.0f / 255.0f;

    // The colours, the mask and their products, averaged over the windows;
    // each window solved for its a and b.
    box_rows(f, plane_count,
        [&](size_t y, float* in) {
            const std::uint8_t* px = guide + y * w * 4;
            const float* m = mask + y * w;
            for (size_t x = 0; x < w; ++x) {
                const float vb = px[x * 4] * unit, vg = px[x * 4 + 1] * unit, vr = px[x * 4 + 2] * unit;
                // Written so that a NaN counts as 0.
                const float vp = m[x] > 0.0f ? (m[x] < 1.0f ? m[x] : 1.0f) : 0.0f;
                in[b * w + x] = vb, in[g * w + x] = vg, in[r * w + x] = vr, in[p * w + x] = vp;
                in[bp * w + x] = vb * vp, in[gp * w + x] = vg * vp, in[rp * w + x] = vr * vp;
                in[bb * w + x] = vb * vb, in[bg * w + x] = vb * vg, in[br * w + x] = vb * vr;
                in[gg * w + x] = vg * vg, in[gr * w + x] = vg * vr, in[rr * w + x] = vr * vr;
            }
        },
        [&](size_t y, const float* means) { solve_windows(means, w, f.eps, f.coefficients + y * 4 * w); });

    // The windows' a and b averaged in turn, into weights 0..256 per byte of
    // colour with the contrast stretch folded in: 256 * (k * (a . I / 255 +
    // b - 0.5) + 0.5), plus 0.5 to round when the weight is truncated. The
    // four of a mask pixel side by side, one more pixel at the end (the last
    // again) for the taps' next.
    const float k = f.contrast;
    const float scale[4] = {256.0f * k * unit, 256.0f * k * unit, 256.0f * k * unit, 256.0f * k};
    const float offset[4] = {0.0f, 0.0f, 0.0f, 256.0f * (0.5f - 0.5f * k) + 0.5f};
    box_rows(f, 4, [&](size_t y, float* in) { copy_floats(f.coefficients + y * 4 * w, 4 * w, in); },
        [&](size_t y, const float* means) {
            float* quads = f.quads + y * 4 * (w + 1);
            for (size_t x = 0; x < w; ++x) {
                for (size_t c = 0; c < 4; ++c) quads[x * 4 + c] = means[c * w + x] * scale[c] + offset[c];
            }
            copy_floats(quads + (w - 1) * 4, 4, quads + w * 4);
        });
}

} // namespace
} // namespace zelcam::picture::fit

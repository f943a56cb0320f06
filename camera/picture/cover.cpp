// Scaling to cover: both axes share one scale factor, so a call either
// shrinks both (area averaging) or enlarges both (linear interpolation).
// The filter is separable: each axis gets a table of source taps per output
// index; rows are filtered across first, into float rows kept in a small
// ring, then down.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "neon_rows.h"
#include "render.h"
#include "scaler.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelcam::picture {
namespace {

// For each output index: the first source index and the weights of the
// source indices from there on (they sum to 1).
struct AxisTaps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::size_t> offset; // into weights
    std::vector<float> weights;
    int max_count = 0;
};

// `source` pixels, of which `extent` (<= source, in source pixels) from
// `origin` is shown on `target` output pixels.
AxisTaps axis_taps(int source, double origin, double extent, int target) {
    AxisTaps taps;
    const auto n = static_cast<std::size_t>(target);
    taps.first.resize(n);
    taps.count.resize(n);
    taps.offset.resize(n);
    const double step = extent / target; // source pixels per output pixel
    for (int i = 0; i < target; ++i) {
        const auto at = static_cast<std::size_t>(i);
        taps.offset[at] = taps.weights.size();
        if (step > 1.0) {
            // Area: each source pixel j spans [j, j + 1); its weight is the
            // part of the output pixel's span that it covers.
            const double a = origin + i * step;
            const double b = std::min(static_cast<double>(source), a + step);
            int j0 = std::clamp(static_cast<int>(std::floor(a)), 0, source - 1);
            int j1 = std::clamp(static_cast<int>(std::ceil(b)), j0 + 1, source); // past the last
            const auto covered = [&](int j) {
                return std::min(b, j + 1.0) - std::max(a, static_cast<double>(j));
            };
            // Rounding can leave slivers of a pixel at either end.
            while (j1 - j0 > 1 && covered(j0) <= 1e-9) ++j0;
            while (j1 - j0 > 1 && covered(j1 - 1) <= 1e-9) --j1;
            double total = 0;
            for (int j = j0; j < j1; ++j) total += std::max(0.0, covered(j));
            for (int j = j0; j < j1; ++j) {
                const double w = total > 0 ? std::max(0.0, covered(j)) / total : 1.0 / (j1 - j0);
                taps.weights.push_back(static_cast<float>(w));
            }
            taps.first[at] = j0;
            taps.count[at] = j1 - j0;
        } else {
            // Linear, between pixel centres; outside the outer centres the
            // edge pixel repeats.
            const double p = std::clamp(origin + (i + 0.5) * step - 0.5, 0.0, source - 1.0);
            const int j = std::min(static_cast<int>(p), source - 1);
            const double f = p - j;
            taps.first[at] = j;
            if (j + 1 < source && f > 1e-9) {
                taps.weights.push_back(static_cast<float>(1.0 - f));
                taps.weights.push_back(static_cast<float>(f));
                taps.count[at] = 2;
            } else {
                taps.weights.push_back(1.0f);
                taps.count[at] = 1;
            }
        }
        taps.max_count = std::max(taps.max_count, taps.count[at]);
    }
    return taps;
}

// Whether the taps take one whole source pixel each, in a run.
bool copies(const AxisTaps& taps) {
    for (std::size_t i = 0; i < taps.first.size(); ++i) {
        if (taps.count[i] != 1 || taps.first[i] != taps.first[0] + static_cast<int>(i)) return false;
    }
    return true;
}

// The taps across, each output pixel's padded with zero weights to the
// same count and each weight repeated for the 4 values of a pixel, so that
// the inner loop has a fixed length and no broadcasts.
struct PixelTaps {
    std::vector<std::size_t> first; // in values (4 a pixel)
    std::vector<float> weights;     // count * 4 per output pixel
    std::size_t count = 0;
    std::size_t from = 0, to = 0; // the values the taps read, padding included
};

PixelTaps pixel_taps(const AxisTaps& taps) {
    PixelTaps p;
    const std::size_t n = taps.first.size();
    p.count = static_cast<std::size_t>(taps.max_count);
    p.first.resize(n);
    p.weights.assign(n * p.count * 4, 0.0f);
    for (std::size_t x = 0; x < n; ++x) {
        p.first[x] = static_cast<std::size_t>(taps.first[x]) * 4;
        for (std::size_t k = 0; k < static_cast<std::size_t>(taps.count[x]); ++k) {
            std::fill_n(p.weights.begin() + static_cast<std::ptrdiff_t>((x * p.count + k) * 4), 4, taps.weights[taps.offset[x] + k]);
        }
        p.to = std::max(p.to, p.first[x] + p.count * 4);
    }
    p.from = p.first[0];
    return p;
}

template <std::size_t Count>
void filter_pixels(const float* span, const PixelTaps& taps, float* out, std::size_t n) {
    const std::size_t count = Count ? Count : taps.count;
#if defined(ZELCAM_PICTURE_NEON)
    if (rows::neon_rows()) {
        for (std::size_t x = 0; x < n; ++x) {
            const float* p = span + taps.first[x] - taps.from;
            const float* w = taps.weights.data() + x * count * 4;
            float32x4_t sum = vmulq_f32(vld1q_f32(p), vld1q_f32(w));
            for (std::size_t k = 1; k < count; ++k) sum = vaddq_f32(sum, vmulq_f32(vld1q_f32(p + 4 * k), vld1q_f32(w + 4 * k)));
            vst1q_f32(out + x * 4, sum);
        }
        return;
    }
#endif
    for (std::size_t x = 0; x < n; ++x) {
        const float* p = span + taps.first[x] - taps.from;
        const float* w = taps.weights.data() + x * count * 4;
#if defined(__SSE2__)
        __m128 sum = _mm_mul_ps(_mm_loadu_ps(p), _mm_loadu_ps(w));
        for (std::size_t k = 1; k < count; ++k) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(p + 4 * k), _mm_loadu_ps(w + 4 * k)));
        _mm_storeu_ps(out + x * 4, sum);
#else
        for (std::size_t c = 0; c < 4; ++c) {
            float sum = p[c] * w[c];
            for (std::size_t k = 1; k < count; ++k) sum += p[4 * k + c] * w[4 * k + c];
            out[x * 4 + c] = sum;
        }
#endif
    }
}

// One source row filtered across into `out` (4 floats a pixel), through
// `span`: the row's values that the taps read, as floats (zero past the
// row's end, where only padding reads).
void filter_row(const std::uint8_t* row, std::size_t row_values, const PixelTaps& taps, std::vector<float>& span,
    float* out, std::size_t n) {
    // Past the row's end the span stays zero from its first filling.
    if (span.size() != taps.to - taps.from) span.assign(taps.to - taps.from, 0.0f);
    const std::size_t end = std::min(taps.to, row_values);
    std::size_t i = taps.from;
    float* f = span.data();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= end; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
        const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
        float* to = f + (i - taps.from);
        _mm_storeu_ps(to, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        _mm_storeu_ps(to + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        _mm_storeu_ps(to + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        _mm_storeu_ps(to + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if (rows::neon_rows()) {
        for (; i + 16 <= end; i += 16) {
            const uint8x16_t bytes = vld1q_u8(row + i);
            const uint16x8_t lo = vmovl_u8(vget_low_u8(bytes)), hi = vmovl_high_u8(bytes);
            float* to = f + (i - taps.from);
            vst1q_f32(to, vcvtq_f32_u32(vmovl_u16(vget_low_u16(lo))));
            vst1q_f32(to + 4, vcvtq_f32_u32(vmovl_high_u16(lo)));
            vst1q_f32(to + 8, vcvtq_f32_u32(vmovl_u16(vget_low_u16(hi))));
            vst1q_f32(to + 12, vcvtq_f32_u32(vmovl_high_u16(hi)));
        }
    }
#endif
    for (; i < end; ++i) f[i - taps.from] = row[i];
    switch (taps.count) {
    case 1: filter_pixels<1>(span.data(), taps, out, n); break;
    case 2: filter_pixels<2>(span.data(), taps, out, n); break;
    case 3: filter_pixels<3>(span.data(), taps, out, n); break;
    case 4: filter_pixels<4>(span.data(), taps, out, n); break;
    default: filter_pixels<0>(span.data(), taps, out, n); break;
    }
}

// Rounded to bytes: the weights are positive and add up to one, so only
// float rounding can step past 0..255, and saturation takes that back.
void to_bytes(const float* in, std::size_t values, std::uint8_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f);
    const auto word = [&](std::size_t at) {
        return _mm_packs_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_loadu_ps(in + at), half)),
            _mm_cvttps_epi32(_mm_add_ps(_mm_loadu_ps(in + at + 4), half)));
    };
    for (; i + 16 <= values; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(word(i), word(i + 8)));
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if (rows::neon_rows()) {
        // Truncated, then saturated to 16 bits signed and to bytes, as the
        // SSE2 form packs them.
        const float32x4_t half = vdupq_n_f32(0.5f);
        const auto word = [&](std::size_t at) {
            return vcombine_s16(vqmovn_s32(vcvtq_s32_f32(vaddq_f32(vld1q_f32(in + at), half))),
                vqmovn_s32(vcvtq_s32_f32(vaddq_f32(vld1q_f32(in + at + 4), half))));
        };
        for (; i + 16 <= values; i += 16) vst1q_u8(out + i, vcombine_u8(vqmovun_s16(word(i)), vqmovun_s16(word(i + 8))));
    }
#endif
    for (; i < values; ++i) out[i] = static_cast<std::uint8_t>(std::clamp(in[i] + 0.5f, 0.0f, 255.0f));
}

} // namespace

struct Scaler::Plan {
    int source_width, source_height, width, height;
    AxisTaps across, down;
    PixelTaps pixels;
    bool copy;
    // Rows filtered across, by source row; output rows need consecutive
    // source rows in increasing order, so a ring of the largest count holds
    // all that one output row reads.
    std::vector<float> ring;
    std::vector<int> ring_holds;
    std::vector<float> sum;
    std::vector<float> span;
};

Scaler::Scaler(int source_width, int source_height, double extent_x, double extent_y, int width, int height)
    : Scaler(source_width, source_height, (source_width - extent_x) / 2.0, (source_height - extent_y) / 2.0, extent_x,
          extent_y, width, height) {}

Scaler::Scaler(int source_width, int source_height, double left, double top, double extent_x, double extent_y,
    int width, int height)
    : plan_(std::make_unique<Plan>()) {
    Plan& p = *plan_;
    p.source_width = source_width;
    p.source_height = source_height;
    p.width = width;
    p.height = height;
    p.across = axis_taps(source_width, left, extent_x, width);
    p.down = axis_taps(source_height, top, extent_y, height);
    // The same scale on whole pixels (an equal size, or an even crop) is a
    // copy of the kept rectangle.
    p.copy = copies(p.across) && copies(p.down);
    if (!p.copy) {
        const std::size_t values = static_cast<std::size_t>(width) * 4;
        const auto ring_rows = static_cast<std::size_t>(p.down.max_count);
        p.pixels = pixel_taps(p.across);
        p.ring.resize(ring_rows * values);
        p.ring_holds.resize(ring_rows);
        p.sum.resize(values);
        p.span.assign(p.pixels.to - p.pixels.from, 0.0f);
    }
}

Scaler::~Scaler() = default;
Scaler::Scaler(Scaler&&) noexcept = default;
Scaler& Scaler::operator=(Scaler&&) noexcept = default;

Scaler Scaler::covering(int source_width, int source_height, int width, int height) {
    // The axis whose whole length is shown keeps its exact extent, so that
    // an equal size copies and a crop on the other axis stays on whole
    // pixels when the difference is even.
    const double sw = source_width;
    const double sh = source_height;
    double extent_x = sw;
    double extent_y = sh;
    if (static_cast<double>(width) * sh >= static_cast<double>(height) * sw) {
        extent_y = height * sw / width;
    } else {
        extent_x = width * sh / height;
    }
    return Scaler(source_width, source_height, extent_x, extent_y, width, height);
}

Scaler Scaler::stretching(int source_width, int source_height, int width, int height) {
    return Scaler(source_width, source_height, source_width, source_height, width, height);
}

int Scaler::source_width() const { return plan_->source_width; }
int Scaler::source_height() const { return plan_->source_height; }

void Scaler::run(const Image& picture, Image& out) {
    Plan& p = *plan_;
    out.width = p.width;
    out.height = p.height;
    const std::size_t values = static_cast<std::size_t>(p.width) * 4;
    out.pixels.resize(values * static_cast<std::size_t>(p.height));

    if (p.copy) {
        const std::size_t from = static_cast<std::size_t>(p.across.first[0]) * 4;
        for (int y = 0; y < p.height; ++y) {
            std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * values,
                picture.pixels.data() + static_cast<std::size_t>(p.down.first[static_cast<std::size_t>(y)]) * picture.stride() + from,
                values);
        }
        return;
    }

    const auto ring_rows = static_cast<std::size_t>(p.down.max_count);
    std::fill(p.ring_holds.begin(), p.ring_holds.end(), -1);
    const std::size_t source_stride = picture.stride();
    for (int y = 0; y < p.height; ++y) {
        const auto at = static_cast<std::size_t>(y);
        const float* w = p.down.weights.data() + p.down.offset[at];
        for (int k = 0; k < p.down.count[at]; ++k) {
            const int source_row = p.down.first[at] + k;
            const std::size_t slot = static_cast<std::size_t>(source_row) % ring_rows;
            float* filtered = p.ring.data() + slot * values;
            if (p.ring_holds[slot] != source_row) {
                filter_row(picture.pixels.data() + static_cast<std::size_t>(source_row) * source_stride,
                    source_stride, p.pixels, p.span, filtered, static_cast<std::size_t>(p.width));
                p.ring_holds[slot] = source_row;
            }
            const float weight = w[k];
            if (k == 0) {
                for (std::size_t i = 0; i < values; ++i) p.sum[i] = weight * filtered[i];
            } else {
                for (std::size_t i = 0; i < values; ++i) p.sum[i] += weight * filtered[i];
            }
        }
        to_bytes(p.sum.data(), values, out.pixels.data() + at * values);
    }
}

Image cover(const Image& picture, int width, int height) {
    Image out;
    if (width <= 0 || height <= 0) return out;
    if (picture.empty()) {
        out.width = width;
        out.height = height;
        out.pixels.resize(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
        return out;
    }
    Scaler::covering(picture.width, picture.height, width, height).run(picture, out);
    return out;
}

} // namespace zelcam::picture

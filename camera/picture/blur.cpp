// The blur: three box passes across each row, then three down each column,
// which together come close to a Gaussian. Running sums make each pass cost
// the same whatever the box width.
//
// Across a row the three passes keep plain integer sums in row buffers that
// stay in the first-level cache, scaled once at the end (or, for very wide
// boxes, scaled after each pass). The result is kept as 16-bit fixed point
// with 8 fraction bits, so that rounding does not add up over the passes
// down, which run on strips 16 pixels wide: one strip's whole height stays
// in the second-level cache through its three passes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "blur_scratch.h"
#include "neon_rows.h"
#include "render.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelcam::picture {
namespace {

constexpr int fraction_bits = 8;
constexpr int channels = 4;

// Half-widths of the three boxes whose succession has about the variance of
// a Gaussian of `sigma`: two box widths w and w + 2 (odd), as many of each as
// bring the variance closest.
std::array<int, 3> box_radii(double sigma) {
    constexpr int passes = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / passes + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const double l = lower;
    const double narrow_ideal = (12.0 * sigma * sigma - passes * l * l - 4.0 * passes * l - 3.0 * passes) / (-4.0 * l - 4.0);
    const long narrow = std::lround(narrow_ideal);
    std::array<int, 3> radii{};
    for (int i = 0; i < passes; ++i) {
        const int box = i < narrow ? lower : lower + 2;
        radii[static_cast<std::size_t>(i)] = (box - 1) / 2;
    }
    return radii;
}

// The three passes along one direction of n samples. The Gaussian's edges
// repeat the picture's edge, so the passes work on the line extended by
// repetition: each pass's output is kept as far beyond the line as later
// passes read, and no farther than where it turns constant (the first
// pass's output is the edge value from r0 past the edge on), so that reading
// a kept line clamped gives exactly the extended values.
struct Passes {
    std::array<int, 3> r;
    int extend1; // the first output's reach beyond each end
    int extend2; // the second's
};

// Only across a sliver far narrower than tall can a box be much wider than
// the line (the width follows the height); there the half-widths are cut to
// 2n + 16, which keeps the extended lines short.
Passes passes_for(const std::array<int, 3>& radii, int n) {
    Passes p{};
    for (std::size_t i = 0; i < 3; ++i) p.r[i] = std::min(radii[i], 2 * n + 16);
    p.extend1 = std::min(p.r[1] + p.r[2], p.r[0]);
    p.extend2 = std::min(p.r[2], p.r[0] + p.r[1]);
    return p;
}

// Whether a sum of a box of fixed-point values fits in 32 bits.
bool fits_int32(const Passes& p) { return *std::max_element(p.r.begin(), p.r.end()) < (1 << 14); }

// Calls step(j, add, sub) for j in 0..n_out-1 with the elements at j +
// offset + r + 1 and j + offset - r, clamped to 0..n_in-1; the clamping is
// left out of the middle, where neither index can leave the line.
template <class T, class Step>
inline void for_each_window(const T* in, std::size_t step_values, int n_in, int n_out, long long offset, int r,
    Step step) {
    const auto element = [&](long long q) {
        return in + static_cast<std::size_t>(std::clamp<long long>(q, 0, n_in - 1)) * step_values;
    };
    const auto from = static_cast<int>(std::clamp<long long>(r - offset, 0, n_out));
    const auto to = static_cast<int>(std::clamp<long long>(n_in - 1 - offset - r, from, n_out));
    int j = 0;
    for (; j < from; ++j) step(j, element(j + offset + r + 1), element(j + offset - r));
    if (from < to) {
        const T* add = in + static_cast<std::size_t>(from + offset + r + 1) * step_values;
        const T* sub = in + static_cast<std::size_t>(from + offset - r) * step_values;
        for (; j < to; ++j, add += step_values, sub += step_values) step(j, add, sub);
    }
    for (; j < n_out; ++j) step(j, element(j + offset + r + 1), element(j + offset - r));
}

// out[j] = the mean of in[clamp(j + offset + d)] over d in -r..r, for j in
// 0..n_out-1, with `in` holding n_in elements. An element is `Width` values
// (`step` apart from one element to the next in memory: a pixel's channels,
// or a group of a strip's row), each with its own running sum, kept in
// registers through the whole line.
//
// `Out` is uint16 (fixed point), uint8 (the last pass, rounded to whole
// values) or int32: then the plain sums, for a next pass that divides by
// both boxes (`divisor`: the box widths whose plain sums `in` holds).
template <class Sum, class In, class Out, std::size_t Width>
void box_line(const In* in, std::size_t step, int n_in, Out* out, std::size_t out_step, int n_out, long long offset,
    int r, double divisor) {
    constexpr bool raw = std::is_same_v<Out, std::int32_t>;
    constexpr double out_scale = sizeof(Out) == 1 ? 1.0 / (1 << fraction_bits) : 1.0;
    using Scale = std::conditional_t<sizeof(Sum) == 4, float, double>;
    const auto scale = static_cast<Scale>(out_scale / ((2.0 * r + 1.0) * divisor));
    const auto element = [&](long long q) {
        return in + static_cast<std::size_t>(std::clamp<long long>(q, 0, n_in - 1)) * step;
    };

    // The window of j = 0: offset - r .. offset + r, clamped.
    Sum sums[Width];
    const long long first = offset - r;
    const long long last = offset + r;
    const long long below = std::clamp<long long>(-first, 0, 2LL * r + 1);
    const long long above = std::clamp<long long>(last - (n_in - 1), 0, 2LL * r + 1);
    const In* low = element(0);
    const In* high = element(n_in - 1);
    for (std::size_t i = 0; i < Width; ++i) {
        sums[i] = static_cast<Sum>(below) * low[i] + static_cast<Sum>(above) * high[i];
    }
    for (long long q = std::max(first, 0LL); q <= std::min(last, static_cast<long long>(n_in) - 1); ++q) {
        const In* e = element(q);
        for (std::size_t i = 0; i < Width; ++i) sums[i] += e[i];
    }

    for_each_window(in, step, n_in, n_out, offset, r, [&](int j, const In* add, const In* sub) {
        Out* o = out + static_cast<std::size_t>(j) * out_step;
        for (std::size_t i = 0; i < Width; ++i) {
            if constexpr (raw) {
                o[i] = static_cast<Out>(sums[i]);
            } else {
                o[i] = static_cast<Out>(static_cast<Scale>(sums[i]) * scale + static_cast<Scale>(0.5));
            }
            sums[i] += static_cast<Sum>(add[i]) - static_cast<Sum>(sub[i]);
        }
    });
}

#if defined(__SSE2__)
// box_line for 32-bit sums with SSE2, `Vectors` groups of 4 values: the
// same arithmetic in the same order (float scale, add a half, truncate), so
// the result is the same to the bit.
template <class In, class Out, int Vectors>
void box_line_sse2(const In* in, std::size_t step, int n_in, Out* out, std::size_t out_step, int n_out,
    long long offset, int r, double divisor) {
    constexpr bool raw = std::is_same_v<Out, std::int32_t>;
    constexpr float out_scale = sizeof(Out) == 1 ? 1.0f / (1 << fraction_bits) : 1.0f;
    const __m128 scale = _mm_set1_ps(static_cast<float>(out_scale / ((2.0 * r + 1.0) * divisor)));
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i zero = _mm_setzero_si128();
    const auto element = [&](long long q) {
        return in + static_cast<std::size_t>(std::clamp<long long>(q, 0, n_in - 1)) * step;
    };
    const auto widen = [&](const In* p) {
        if constexpr (std::is_same_v<In, std::int32_t>) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        } else {
            return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        }
    };

    const long long first = offset - r;
    const long long last = offset + r;
    const auto below = static_cast<int>(std::clamp<long long>(-first, 0, 2LL * r + 1));
    const auto above = static_cast<int>(std::clamp<long long>(last - (n_in - 1), 0, 2LL * r + 1));
    __m128i sums[Vectors];
    for (int v = 0; v < Vectors; ++v) {
        // Sums fit in 32 bits, so these products do too.
        alignas(16) std::int32_t start[4];
        const In* low = element(0) + 4 * v;
        const In* high = element(n_in - 1) + 4 * v;
        for (int c = 0; c < 4; ++c) start[c] = static_cast<std::int32_t>(below * low[c] + above * high[c]);
        sums[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(start));
    }
    for (long long q = std::max(first, 0LL); q <= std::min(last, static_cast<long long>(n_in) - 1); ++q) {
        const In* e = element(q);
        for (int v = 0; v < Vectors; ++v) sums[v] = _mm_add_epi32(sums[v], widen(e + 4 * v));
    }

    for_each_window(in, step, n_in, n_out, offset, r, [&](int j, const In* add, const In* sub) {
        Out* o = out + static_cast<std::size_t>(j) * out_step;
#pragma GCC unroll 8
        for (int v = 0; v < Vectors; ++v) {
            __m128i value = sums[v];
            if constexpr (!raw) value = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(value), scale), half));
            if constexpr (raw) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * v), value);
            } else if constexpr (sizeof(Out) == 1) {
                value = _mm_packs_epi32(value, value);
                value = _mm_packus_epi16(value, value);
                const int bytes = _mm_cvtsi128_si32(value);
                std::memcpy(o + 4 * v, &bytes, 4);
            } else {
                // Values reach 65280: pack as signed around 32768.
                value = _mm_packs_epi32(_mm_sub_epi32(value, _mm_set1_epi32(32768)), zero);
                value = _mm_xor_si128(value, _mm_set1_epi16(static_cast<short>(0x8000)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 4 * v), value);
            }
            sums[v] = _mm_add_epi32(sums[v], _mm_sub_epi32(widen(add + 4 * v), widen(sub + 4 * v)));
        }
    });
}
#endif

#if defined(ZELCAM_PICTURE_NEON)
// box_line for 32-bit sums with NEON, as box_line_sse2: the same arithmetic
// in the same order, and the same saturation to the output's range.
template <class In, class Out, int Vectors>
void box_line_neon(const In* in, std::size_t step, int n_in, Out* out, std::size_t out_step, int n_out,
    long long offset, int r, double divisor) {
    constexpr bool raw = std::is_same_v<Out, std::int32_t>;
    constexpr float out_scale = sizeof(Out) == 1 ? 1.0f / (1 << fraction_bits) : 1.0f;
    const float32x4_t scale = vdupq_n_f32(static_cast<float>(out_scale / ((2.0 * r + 1.0) * divisor)));
    const float32x4_t half = vdupq_n_f32(0.5f);
    const auto element = [&](long long q) {
        return in + static_cast<std::size_t>(std::clamp<long long>(q, 0, n_in - 1)) * step;
    };
    const auto widen = [&](const In* p) {
        if constexpr (std::is_same_v<In, std::int32_t>) {
            return vld1q_s32(p);
        } else {
            return vreinterpretq_s32_u32(vmovl_u16(vld1_u16(p)));
        }
    };

    const long long first = offset - r;
    const long long last = offset + r;
    const auto below = static_cast<int>(std::clamp<long long>(-first, 0, 2LL * r + 1));
    const auto above = static_cast<int>(std::clamp<long long>(last - (n_in - 1), 0, 2LL * r + 1));
    int32x4_t sums[Vectors];
    for (int v = 0; v < Vectors; ++v) {
        // Sums fit in 32 bits, so these products do too.
        std::int32_t start[4];
        const In* low = element(0) + 4 * v;
        const In* high = element(n_in - 1) + 4 * v;
        for (int c = 0; c < 4; ++c) start[c] = static_cast<std::int32_t>(below * low[c] + above * high[c]);
        sums[v] = vld1q_s32(start);
    }
    for (long long q = std::max(first, 0LL); q <= std::min(last, static_cast<long long>(n_in) - 1); ++q) {
        const In* e = element(q);
        for (int v = 0; v < Vectors; ++v) sums[v] = vaddq_s32(sums[v], widen(e + 4 * v));
    }

    for_each_window(in, step, n_in, n_out, offset, r, [&](int j, const In* add, const In* sub) {
        Out* o = out + static_cast<std::size_t>(j) * out_step;
#pragma GCC unroll 8
        for (int v = 0; v < Vectors; ++v) {
            int32x4_t value = sums[v];
            if constexpr (!raw) value = vcvtq_s32_f32(vaddq_f32(vmulq_f32(vcvtq_f32_s32(value), scale), half));
            if constexpr (raw) {
                vst1q_s32(o + 4 * v, value);
            } else if constexpr (sizeof(Out) == 1) {
                const uint8x8_t bytes = vqmovn_u16(vcombine_u16(vqmovun_s32(value), vdup_n_u16(0)));
                const std::uint32_t four = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
                std::memcpy(o + 4 * v, &four, 4);
            } else {
                vst1_u16(o + 4 * v, vqmovun_s32(value));
            }
            sums[v] = vaddq_s32(sums[v], vsubq_s32(widen(add + 4 * v), widen(sub + 4 * v)));
        }
    });
}
#endif

// box_line over `width` values (a multiple of 4) side by side.
template <class Sum, class In, class Out>
void box_lines(const In* in, std::size_t step, int n_in, Out* out, std::size_t out_step, int n_out, long long offset,
    int r, std::size_t width, double divisor = 1.0) {
    constexpr std::size_t wide = 32;
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(Sum) == 4) {
        for (; i + wide <= width; i += wide) {
            box_line_sse2<In, Out, wide / 4>(in + i, step, n_in, out + i, out_step, n_out, offset, r, divisor);
        }
        for (; i < width; i += channels) {
            box_line_sse2<In, Out, 1>(in + i, step, n_in, out + i, out_step, n_out, offset, r, divisor);
        }
        return;
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if constexpr (sizeof(Sum) == 4) {
        if (rows::neon_rows()) {
            for (; i + wide <= width; i += wide) {
                box_line_neon<In, Out, wide / 4>(in + i, step, n_in, out + i, out_step, n_out, offset, r, divisor);
            }
            for (; i < width; i += channels) {
                box_line_neon<In, Out, 1>(in + i, step, n_in, out + i, out_step, n_out, offset, r, divisor);
            }
            return;
        }
    }
#endif
    for (; i + wide <= width; i += wide) {
        box_line<Sum, In, Out, wide>(in + i, step, n_in, out + i, out_step, n_out, offset, r, divisor);
    }
    for (; i < width; i += channels) {
        box_line<Sum, In, Out, channels>(in + i, step, n_in, out + i, out_step, n_out, offset, r, divisor);
    }
}

// Across a row, while 255 * w0 * w1 * w2 fits in 32 bits (box widths w up
// to about 200, frames up to about 2500 rows high), the three passes keep
// plain sums: exact, with one scaling to fixed point at the end.
bool row_sums_fit(const Passes& p) {
    double product = 255.0;
    for (const int r : p.r) product *= 2.0 * r + 1.0;
    return product < 2147483647.0;
}

// out[j] = the sum of in[clamp(j + offset + d)] over d in -r..r, 4 values a
// pixel.
void sum_pixels(const std::int32_t* in, int n_in, std::int32_t* out, int n_out, long long offset, int r) {
    const auto element = [&](long long q) {
        return in + static_cast<std::size_t>(std::clamp<long long>(q, 0, n_in - 1)) * channels;
    };
    const long long first = offset - r;
    const long long last = offset + r;
    const auto below = static_cast<std::int32_t>(std::clamp<long long>(-first, 0, 2LL * r + 1));
    const auto above = static_cast<std::int32_t>(std::clamp<long long>(last - (n_in - 1), 0, 2LL * r + 1));
    std::int32_t start[channels];
    for (std::size_t c = 0; c < channels; ++c) start[c] = below * element(0)[c] + above * element(n_in - 1)[c];
    for (long long q = std::max(first, 0LL); q <= std::min(last, static_cast<long long>(n_in) - 1); ++q) {
        for (std::size_t c = 0; c < channels; ++c) start[c] += element(q)[c];
    }
#if defined(__SSE2__)
    __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start));
    for_each_window(in, channels, n_in, n_out, offset, r, [&](int j, const std::int32_t* add, const std::int32_t* sub) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<std::size_t>(j) * channels), sum);
        sum = _mm_add_epi32(sum, _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(add)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub))));
    });
#else
#if defined(ZELCAM_PICTURE_NEON)
    if (rows::neon_rows()) {
        int32x4_t sum = vld1q_s32(start);
        for_each_window(in, channels, n_in, n_out, offset, r, [&](int j, const std::int32_t* add, const std::int32_t* sub) {
            vst1q_s32(out + static_cast<std::size_t>(j) * channels, sum);
            sum = vaddq_s32(sum, vsubq_s32(vld1q_s32(add), vld1q_s32(sub)));
        });
        return;
    }
#endif
    for_each_window(in, channels, n_in, n_out, offset, r, [&](int j, const std::int32_t* add, const std::int32_t* sub) {
        for (std::size_t c = 0; c < channels; ++c) {
            out[static_cast<std::size_t>(j) * channels + c] = start[c];
            start[c] += add[c] - sub[c];
        }
    });
#endif
}

// Sums scaled to fixed point: value * scale + 0.5, truncated.
void sums_to_fixed(const std::int32_t* in, std::size_t values, float scale, std::uint16_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 s = _mm_set1_ps(scale);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const auto fixed = [&](std::size_t at) {
        const __m128 v = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)));
        return _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, s), half)), bias);
    };
    for (; i + 8 <= values; i += 8) {
        // Values reach 65280: pack as signed around 32768.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(_mm_packs_epi32(fixed(i), fixed(i + 4)), flip));
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if (rows::neon_rows()) {
        const float32x4_t s = vdupq_n_f32(scale), half = vdupq_n_f32(0.5f);
        const auto fixed = [&](std::size_t at) {
            return vqmovun_s32(vcvtq_s32_f32(vaddq_f32(vmulq_f32(vcvtq_f32_s32(vld1q_s32(in + at)), s), half)));
        };
        for (; i + 8 <= values; i += 8) vst1q_u16(out + i, vcombine_u16(fixed(i), fixed(i + 4)));
    }
#endif
    for (; i < values; ++i) out[i] = static_cast<std::uint16_t>(static_cast<float>(in[i]) * scale + 0.5f);
}

// The passes down the columns work on strips of 16 pixels; the passes across
// leave their result strip by strip (each strip's rows one after the other),
// so that the columns read it in order.
constexpr std::size_t strip = 16 * channels;

std::size_t strips_of(const Image& image) { return (image.stride() + strip - 1) / strip; }

template <class Sum>
void blur_rows(Image& image, std::uint16_t* across, const Passes& p, BlurScratch& scratch) {
    const int n = image.width;
    const auto rows = static_cast<std::size_t>(image.height);
    const std::size_t row_values = image.stride();
    std::vector<std::uint16_t>& line = scratch.line16;
    std::vector<std::uint16_t>& a = scratch.a16;
    std::vector<std::uint16_t>& b = scratch.b16;
    line.resize(row_values);
    a.resize(static_cast<std::size_t>(n + 2 * p.extend1) * channels);
    b.resize(static_cast<std::size_t>(n + 2 * p.extend2) * channels);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* src = image.pixels.data() + y * row_values;
        for (std::size_t i = 0; i < row_values; ++i) line[i] = static_cast<std::uint16_t>(src[i] << fraction_bits);
        box_lines<Sum>(line.data(), channels, n, a.data(), channels, n + 2 * p.extend1, -p.extend1, p.r[0], channels);
        box_lines<Sum>(a.data(), channels, n + 2 * p.extend1, b.data(), channels, n + 2 * p.extend2,
            p.extend1 - p.extend2, p.r[1], channels);
        box_lines<Sum>(b.data(), channels, n + 2 * p.extend2, line.data(), channels, n, p.extend2, p.r[2], channels);
        for (std::size_t x = 0, k = 0; x < row_values; x += strip, ++k) {
            std::memcpy(across + (k * rows + y) * strip, line.data() + x,
                std::min(strip, row_values - x) * sizeof(std::uint16_t));
        }
    }
}

// Bytes to 32-bit values.
void widen_row(const std::uint8_t* in, std::size_t values, std::int32_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= values; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
        const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 12), _mm_unpackhi_epi16(hi, zero));
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if (rows::neon_rows()) {
        for (; i + 16 <= values; i += 16) {
            const uint8x16_t bytes = vld1q_u8(in + i);
            const uint16x8_t lo = vmovl_u8(vget_low_u8(bytes)), hi = vmovl_high_u8(bytes);
            vst1q_s32(out + i, vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(lo))));
            vst1q_s32(out + i + 4, vreinterpretq_s32_u32(vmovl_high_u16(lo)));
            vst1q_s32(out + i + 8, vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(hi))));
            vst1q_s32(out + i + 12, vreinterpretq_s32_u32(vmovl_high_u16(hi)));
        }
    }
#endif
    for (; i < values; ++i) out[i] = in[i];
}

// The three passes across every row by plain sums (row_sums_fit).
void sum_rows(Image& image, std::uint16_t* across, const Passes& p, BlurScratch& scratch) {
    const int n = image.width;
    const auto rows = static_cast<std::size_t>(image.height);
    const std::size_t row_values = image.stride();
    std::vector<std::int32_t>& line = scratch.line32;
    std::vector<std::int32_t>& a = scratch.a32;
    std::vector<std::int32_t>& b = scratch.b32;
    line.resize(row_values);
    a.resize(static_cast<std::size_t>(n + 2 * p.extend1) * channels);
    b.resize(static_cast<std::size_t>(n + 2 * p.extend2) * channels);
    const double boxes = (2.0 * p.r[0] + 1) * (2.0 * p.r[1] + 1) * (2.0 * p.r[2] + 1);
    const auto scale = static_cast<float>((1 << fraction_bits) / boxes);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* src = image.pixels.data() + y * row_values;
        widen_row(src, row_values, line.data());
        sum_pixels(line.data(), n, a.data(), n + 2 * p.extend1, -p.extend1, p.r[0]);
        sum_pixels(a.data(), n + 2 * p.extend1, b.data(), n + 2 * p.extend2, p.extend1 - p.extend2, p.r[1]);
        sum_pixels(b.data(), n + 2 * p.extend2, line.data(), n, p.extend2, p.r[2]);
        for (std::size_t x = 0, k = 0; x < row_values; x += strip, ++k) {
            sums_to_fixed(line.data() + x, std::min(strip, row_values - x), scale, across + (k * rows + y) * strip);
        }
    }
}

template <class Sum>
void blur_columns(const std::uint16_t* across, Image& image, const Passes& p, BlurScratch& scratch) {
    const int n = image.height;
    const auto rows = static_cast<std::size_t>(n);
    const std::size_t row_values = image.stride();
    // While 65280 * w0 * w1 fits in 32 bits (box widths up to about 180),
    // the first pass keeps plain sums and the second divides by both boxes.
    const double first_two = (2.0 * p.r[0] + 1) * (2.0 * p.r[1] + 1);
    const bool plain_first = sizeof(Sum) == 4 && 65280.0 * first_two < 2147483647.0;
    // The strip buffers of a 1080-row frame take about 450 KiB.
    std::vector<std::uint16_t>& a = scratch.a16;
    std::vector<std::int32_t>& sums = scratch.a32;
    std::vector<std::uint16_t>& b = scratch.b16;
    if (plain_first) {
        sums.resize(strip * static_cast<std::size_t>(n + 2 * p.extend1));
    } else {
        a.resize(strip * static_cast<std::size_t>(n + 2 * p.extend1));
    }
    b.resize(strip * static_cast<std::size_t>(n + 2 * p.extend2));
    for (std::size_t x = 0, k = 0; x < row_values; x += strip, ++k) {
        const std::size_t width = std::min(strip, row_values - x);
        const std::uint16_t* column = across + k * rows * strip;
        if (plain_first) {
            box_lines<Sum>(column, strip, n, sums.data(), strip, n + 2 * p.extend1, -p.extend1, p.r[0], width);
            box_lines<Sum>(sums.data(), strip, n + 2 * p.extend1, b.data(), strip, n + 2 * p.extend2,
                p.extend1 - p.extend2, p.r[1], width, 2.0 * p.r[0] + 1);
        } else {
            box_lines<Sum>(column, strip, n, a.data(), strip, n + 2 * p.extend1, -p.extend1, p.r[0], width);
            box_lines<Sum>(a.data(), strip, n + 2 * p.extend1, b.data(), strip, n + 2 * p.extend2,
                p.extend1 - p.extend2, p.r[1], width);
        }
        box_lines<Sum>(b.data(), strip, n + 2 * p.extend2, image.pixels.data() + x, row_values, n, p.extend2, p.r[2],
            width);
    }
}

} // namespace

double blur_sigma(int level, int height) {
    return 0.004 * std::clamp(level, 0, 10) * height;
}

void blur(Image& image, int level) {
    BlurScratch scratch;
    blur(image, level, scratch);
}

void blur(Image& image, int level, BlurScratch& scratch) {
    if (image.empty() || level <= 0) return;
    const std::array<int, 3> radii = box_radii(blur_sigma(level, image.height));
    if (radii[0] == 0 && radii[1] == 0 && radii[2] == 0) return;

    const Passes rows = passes_for(radii, image.width);
    const Passes columns = passes_for(radii, image.height);
    const std::size_t across_size = strips_of(image) * strip * static_cast<std::size_t>(image.height);
    if (scratch.across_size < across_size) {
        scratch.across.reset(new std::uint16_t[across_size]);
        scratch.across_size = across_size;
    }
    std::uint16_t* across = scratch.across.get();
    if (row_sums_fit(rows)) {
        sum_rows(image, across, rows, scratch);
    } else if (fits_int32(rows)) {
        blur_rows<std::int32_t>(image, across, rows, scratch);
    } else {
        blur_rows<long long>(image, across, rows, scratch);
    }
    if (fits_int32(columns)) {
        blur_columns<std::int32_t>(across, image, columns, scratch);
    } else {
        blur_columns<long long>(across, image, columns, scratch);
    }
}

} // namespace zelcam::picture

// Exactly two: the weights are small integers, kept in 16-bit lanes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "half_size.h"
#include "neon_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelcam::picture {

using std::size_t;

void halve(const Image& picture, Image& out) {
    out.width = picture.width / 2;
    out.height = picture.height / 2;
    const size_t values = out.stride();
    out.pixels.resize(values * static_cast<size_t>(out.height));
    const size_t in_stride = picture.stride();
    for (size_t y = 0; y < static_cast<size_t>(out.height); ++y) {
        const std::uint8_t* top = picture.pixels.data() + 2 * y * in_stride;
        const std::uint8_t* bottom = top + in_stride;
        std::uint8_t* dst = out.pixels.data() + y * values;
        const size_t width = static_cast<size_t>(out.width);
        size_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i two = _mm_set1_epi16(2);
        // Four input pixels of each row, two output pixels.
        for (; x + 2 <= width; x += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x * 8));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + x * 8));
            const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
            const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
            // Each pixel's column sums plus its right neighbour's.
            const __m128i sums = _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)), _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
            const __m128i mean = _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 4), _mm_packus_epi16(mean, mean));
        }
#endif
#if defined(ZELCAM_PICTURE_NEON)
        if (rows::neon_rows()) {
            // Sixteen input pixels of each row, their channels apart: eight
            // output pixels, each sum of four rounded by the narrowing shift.
            for (; x + 8 <= width; x += 8) {
                const uint8x16x4_t a = vld4q_u8(top + x * 8), b = vld4q_u8(bottom + x * 8);
                const auto mean = [&](int c) { return vrshrn_n_u16(vpadalq_u8(vpaddlq_u8(a.val[c]), b.val[c]), 2); };
                vst4_u8(dst + x * 4, (uint8x8x4_t{{mean(0), mean(1), mean(2), mean(3)}}));
            }
        }
#endif
        for (; x < width; ++x) {
            for (size_t c = 0; c < 4; ++c) {
                const size_t i = x * 8 + c;
                dst[x * 4 + c] = static_cast<std::uint8_t>((top[i] + top[i + 4] + bottom[i] + bottom[i + 4] + 2) >> 2);
            }
        }
    }
}

void double_row(const Image& half, int y, std::uint16_t* line, std::uint8_t* out) {
    // Output row 2k lies a quarter of a row above input row k's centre,
    // 2k + 1 a quarter below.
    const int k = y / 2;
    const int other = std::clamp(y % 2 ? k + 1 : k - 1, 0, half.height - 1);
    const std::uint8_t* near = half.pixels.data() + static_cast<size_t>(k) * half.stride();
    const std::uint8_t* far = half.pixels.data() + static_cast<size_t>(other) * half.stride();
    const size_t values = half.stride();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= values; i += 16) {
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near + i));
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(far + i));
        const auto blend = [&](__m128i a, __m128i b) { return _mm_add_epi16(_mm_add_epi16(a, _mm_add_epi16(a, a)), b); };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), blend(_mm_unpacklo_epi8(n, zero), _mm_unpacklo_epi8(f, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i + 8), blend(_mm_unpackhi_epi8(n, zero), _mm_unpackhi_epi8(f, zero)));
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    const bool neon = rows::neon_rows();
    if (neon) {
        const uint8x16_t three = vdupq_n_u8(3);
        for (; i + 16 <= values; i += 16) {
            const uint8x16_t n = vld1q_u8(near + i), f = vld1q_u8(far + i);
            vst1q_u16(line + i, vmlal_u8(vmovl_u8(vget_low_u8(f)), vget_low_u8(n), vget_low_u8(three)));
            vst1q_u16(line + i + 8, vmlal_high_u8(vmovl_high_u8(f), n, three));
        }
    }
#endif
    for (; i < values; ++i) line[i] = static_cast<std::uint16_t>(3 * near[i] + far[i]);

    // Across, the same: in sixteenths, rounded.
    const auto width = static_cast<size_t>(half.width);
    const auto pixel = [&](size_t p, size_t neighbour) {
        for (size_t c = 0; c < 4; ++c) {
            out[p * 4 + c] = static_cast<std::uint8_t>((3 * line[p / 2 * 4 + c] + line[neighbour * 4 + c] + 8) >> 4);
        }
    };
    size_t x = 0; // input pixel
    pixel(0, 0);
    pixel(1, std::min<size_t>(1, width - 1));
    x = 1;
#if defined(__SSE2__)
    const __m128i eight = _mm_set1_epi16(8);
    // Input pixels x and x + 1, with x - 1 and x + 2 beside them: output
    // pixels 2x .. 2x + 3.
    for (; x + 3 <= width; x += 2) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x * 4));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x * 4 - 4));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x * 4 + 4));
        const __m128i three = _mm_add_epi16(here, _mm_add_epi16(here, here));
        const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(three, before), eight), 4);
        const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(three, after), eight), 4);
        const __m128i first = _mm_unpacklo_epi64(even, odd);
        const __m128i second = _mm_unpackhi_epi64(even, odd);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 8), _mm_packus_epi16(first, second));
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    // Input pixels x .. x + 3, with x - 1 and x + 4 beside them: output
    // pixels 2x .. 2x + 7, each sum rounded by the narrowing shift.
    if (neon) {
        for (; x + 5 <= width; x += 4) {
            const std::uint16_t* p = line + x * 4;
            const uint16x8_t before = vld1q_u16(p - 4), here0 = vld1q_u16(p), middle = vld1q_u16(p + 4),
                             here1 = vld1q_u16(p + 8), after = vld1q_u16(p + 12);
            const uint8x16_t even = vrshrn_high_n_u16(vrshrn_n_u16(vmlaq_n_u16(before, here0, 3), 4), vmlaq_n_u16(middle, here1, 3), 4);
            const uint8x16_t odd = vrshrn_high_n_u16(vrshrn_n_u16(vmlaq_n_u16(middle, here0, 3), 4), vmlaq_n_u16(after, here1, 3), 4);
            // Even and odd output pixels alternate.
            const uint32x4_t e = vreinterpretq_u32_u8(even), o = vreinterpretq_u32_u8(odd);
            vst1q_u8(out + x * 8, vreinterpretq_u8_u32(vzip1q_u32(e, o)));
            vst1q_u8(out + x * 8 + 16, vreinterpretq_u8_u32(vzip2q_u32(e, o)));
        }
    }
#endif
    for (; x < width; ++x) {
        pixel(2 * x, x - 1);
        pixel(2 * x + 1, std::min(x + 1, width - 1));
    }
}

} // namespace zelcam::picture

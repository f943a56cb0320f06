// Decoding a webcam's frame into BGRX: the inverse of the conversion to YUV
// (convert.cpp, yuv_coefficients.h), so that decode(convert(x)) comes back
// to x within the rounding of 8-bit samples.
//
// Colour: the exact inverse of the integer BT.601 video-range matrix the
// conversion uses, (R, G, B) = M^-1 (Y - 16, U - 128, V - 128), in 16-bit
// fixed point with 5 fraction bits (products as the high half of 16 x 16
// bits, so that SSE2 and NEON do eight pixels at a time and the plain form
// gives the same bytes).
//
// Chroma is upsampled linearly with the samples at the centre of the pixels
// they stand for, as the conversion makes them (the average of a pair, or of
// 2x2): pixel 2k takes 3/4 of sample k and 1/4 of sample k - 1, pixel 2k + 1
// 3/4 of k and 1/4 of k + 1, the same down the rows of 4:2:0 types; at the
// edges the last sample repeats. The weights are kept exactly (sixteenths)
// into the colour step.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert_rows.h"
#include "decode_coefficients.h"
#include "live_frame.h"
#include "neon_rows.h"
#if defined(ZELCAM_PICTURE_AVX2)
#include "live_rows_avx2.h"
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelcam::picture {
namespace {

using std::size_t;

using namespace decoding;

// y: 0..255; u, v: (chroma - 128) * 256, the fraction of the upsampling
// included. The high halves of the products, as _mm_mulhi_epi16 gives them.
inline void bgrx_pixel(int y, int u, int v, std::uint8_t* out) {
    const int luma = ((y << 8) * c_y >> 16) - y_offset;
    const auto channel = [&](int cu, int cv) {
        const int value = (luma + (u * cu >> 16) + (v * cv >> 16)) >> fraction;
        return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    };
    out[0] = channel(c_bu, c_bv);
    out[1] = channel(c_gu, c_gv);
    out[2] = channel(c_ru, c_rv);
    out[3] = 255;
}

#if defined(__SSE2__)
// Eight pixels: y as 16-bit lanes 0..255, u and v as bgrx_pixel takes them.
inline void bgrx_8(__m128i y, __m128i u, __m128i v, std::uint8_t* out) {
    const __m128i luma = _mm_sub_epi16(_mm_mulhi_epu16(_mm_slli_epi16(y, 8), _mm_set1_epi16(c_y)), _mm_set1_epi16(y_offset));
    const auto channel = [&](int cu, int cv) {
        const __m128i sum = _mm_add_epi16(luma, _mm_add_epi16(_mm_mulhi_epi16(u, _mm_set1_epi16(static_cast<short>(cu))),
                                                    _mm_mulhi_epi16(v, _mm_set1_epi16(static_cast<short>(cv)))));
        return _mm_srai_epi16(sum, fraction);
    };
    const __m128i b = channel(c_bu, c_bv);
    const __m128i g = channel(c_gu, c_gv);
    const __m128i r = channel(c_ru, c_rv);
    // Saturated to bytes; then interleaved B G, R X, and B G R X.
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
    const __m128i rx = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_set1_epi8(-1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, rx));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, rx));
}
#endif

#if defined(ZELCAM_PICTURE_NEON)
// Eight pixels: y << 7 (0..32640), u and v as bgrx_pixel takes them. NEON's
// high half of a 16 x 16-bit product is of the product doubled: (y << 8) *
// c_y >> 16 is that of (y << 7) and c_y, and u * c >> 16 that of u and c
// shifted once more (floor of a floor; no product here is -32768 squared,
// the one that saturates).
inline void bgrx_8(int16x8_t y7, int16x8_t u, int16x8_t v, std::uint8_t* out) {
    const int16x8_t luma = vsubq_s16(vqdmulhq_n_s16(y7, c_y), vdupq_n_s16(y_offset));
    const auto channel = [&](std::int16_t cu, std::int16_t cv) {
        const int16x8_t sum = vsraq_n_s16(vsraq_n_s16(luma, vqdmulhq_n_s16(u, cu), 1), vqdmulhq_n_s16(v, cv), 1);
        return vqshrun_n_s16(sum, fraction); // shifted and saturated to bytes
    };
    vst4_u8(out, (uint8x8x4_t{{channel(c_bu, c_bv), channel(c_gu, c_gv), channel(c_ru, c_rv), vdup_n_u8(255)}}));
}

// Sixteenths of chroma (0..4080 as 16-bit lanes) centred and times 16, as
// bgrx_8 takes them.
inline int16x8_t centred(uint16x8_t sixteenths) {
    return vshlq_n_s16(vsubq_s16(vreinterpretq_s16_u16(sixteenths), vdupq_n_s16(16 * 128)), 4);
}
#endif

// Where one output row's samples are: luma `y` (one byte each, `y_step`
// apart), and chroma as the two sample rows it blends, 3/4 `near` and 1/4
// `far` (the same row when there is nothing to blend), `step` bytes from one
// sample to the next, `count` samples.
struct Row {
    const std::uint8_t* y;
    size_t y_step;
    const std::uint8_t* u_near;
    const std::uint8_t* u_far;
    const std::uint8_t* v_near;
    const std::uint8_t* v_far;
    size_t step;
    size_t count;
};

// Chroma sample k blended down the rows, times 4.
inline int down(const std::uint8_t* near, const std::uint8_t* far, size_t at) { return 3 * near[at] + far[at]; }

// Pixels [from, to) of a row, any format, one at a time; chunks of 8
// through the SSE2 colour step.
void decode_pixels(const Row& row, size_t from, size_t to, std::uint8_t* out) {
    const size_t last = row.count - 1;
    const auto chroma = [&](const std::uint8_t* near, const std::uint8_t* far, size_t x) {
        const size_t k = x / 2;
        const size_t other = x % 2 ? std::min(k + 1, last) : (k > 0 ? k - 1 : 0);
        const int sixteenths = 3 * down(near, far, k * row.step) + down(near, far, other * row.step);
        return (sixteenths - 16 * 128) * 16;
    };
    size_t x = from;
#if defined(__SSE2__)
    alignas(16) std::int16_t y8[8], u8[8], v8[8];
    for (; x + 8 <= to; x += 8) {
        for (size_t i = 0; i < 8; ++i) {
            y8[i] = row.y[(x + i) * row.y_step];
            u8[i] = static_cast<std::int16_t>(chroma(row.u_near, row.u_far, x + i));
            v8[i] = static_cast<std::int16_t>(chroma(row.v_near, row.v_far, x + i));
        }
        bgrx_8(_mm_load_si128(reinterpret_cast<const __m128i*>(y8)), _mm_load_si128(reinterpret_cast<const __m128i*>(u8)),
            _mm_load_si128(reinterpret_cast<const __m128i*>(v8)), out + x * 4);
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if (rows::neon_rows()) {
        std::int16_t y8[8], u8[8], v8[8];
        for (; x + 8 <= to; x += 8) {
            for (size_t i = 0; i < 8; ++i) {
                y8[i] = row.y[(x + i) * row.y_step];
                u8[i] = static_cast<std::int16_t>(chroma(row.u_near, row.u_far, x + i));
                v8[i] = static_cast<std::int16_t>(chroma(row.v_near, row.v_far, x + i));
            }
            bgrx_8(vshlq_n_s16(vld1q_s16(y8), 7), vld1q_s16(u8), vld1q_s16(v8), out + x * 4);
        }
    }
#endif
    for (; x < to; ++x) {
        bgrx_pixel(row.y[x * row.y_step], chroma(row.u_near, row.u_far, x), chroma(row.v_near, row.v_far, x), out + x * 4);
    }
}

#if defined(__SSE2__)
// The inside of a YUY2 row, eight pixels (four groups Y0 U Y1 V) at a time,
// from group g on while the groups on either side are in the row; returns
// the pixel where it stopped.
size_t yuy2_inside(const std::uint8_t* row, size_t g, size_t groups, size_t width, std::uint8_t* out) {
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    const __m128i luma_mask = _mm_set1_epi16(0xFF);
    for (; g + 5 <= groups && 2 * g + 8 <= width; g += 4) {
        const std::uint8_t* p = row + g * 4;
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
        const __m128i y = _mm_and_si128(here, luma_mask);
        // Each pair's pixel 0 takes 3 of its sample and 1 of the one before,
        // pixel 1 of the one after: in sixteenths (times 4 again, as if
        // blended down two equal rows), centred, times 16.
        const auto chroma = [&](int shift) {
            const __m128i c = _mm_and_si128(_mm_srli_epi32(here, shift), low_byte);
            const __m128i c3 = _mm_add_epi32(c, _mm_add_epi32(c, c));
            const __m128i even = _mm_add_epi32(c3, _mm_and_si128(_mm_srli_epi32(before, shift), low_byte));
            const __m128i odd = _mm_add_epi32(c3, _mm_and_si128(_mm_srli_epi32(after, shift), low_byte));
            // even in the low 16 bits of each 32, odd in the high: 8 lanes.
            const __m128i both = _mm_or_si128(even, _mm_slli_epi32(odd, 16));
            return _mm_slli_epi16(_mm_sub_epi16(both, _mm_set1_epi16(4 * 128)), 6);
        };
        bgrx_8(y, chroma(8), chroma(24), out + g * 8);
    }
    return 2 * g;
}
#endif

#if defined(ZELCAM_PICTURE_NEON)
// The inside of a YUY2 row, sixteen pixels (eight groups Y0 U Y1 V) at a
// time, from group g on while the groups on either side are in the row, as
// the SSE2 form; returns the pixel where it stopped.
size_t yuy2_inside_neon(const std::uint8_t* row, size_t g, size_t groups, size_t width, std::uint8_t* out) {
    for (; g + 9 <= groups && 2 * g + 16 <= width; g += 8) {
        const std::uint8_t* p = row + g * 4;
        // Y0, U, Y1 and V of eight groups each, and of the groups one before
        // and one after.
        const uint8x8x4_t here = vld4_u8(p), before = vld4_u8(p - 4), after = vld4_u8(p + 4);
        const uint8x8x2_t y = vzip_u8(here.val[0], here.val[2]);
        // Pixel 0 of a pair 3 of its sample and 1 of the one before, pixel 1
        // of the one after: quarters here, sixteenths as if blended down
        // two equal rows.
        const auto chroma = [&](int c) {
            const uint8x8_t three = vdup_n_u8(3);
            const uint16x8_t even = vshlq_n_u16(vmlal_u8(vmovl_u8(before.val[c]), here.val[c], three), 2);
            const uint16x8_t odd = vshlq_n_u16(vmlal_u8(vmovl_u8(after.val[c]), here.val[c], three), 2);
            return int16x8x2_t{{centred(vzip1q_u16(even, odd)), centred(vzip2q_u16(even, odd))}};
        };
        const int16x8x2_t u = chroma(1), v = chroma(3);
        std::uint8_t* to = out + g * 8;
        bgrx_8(vreinterpretq_s16_u16(vshll_n_u8(y.val[0], 7)), u.val[0], v.val[0], to);
        bgrx_8(vreinterpretq_s16_u16(vshll_n_u8(y.val[1], 7)), u.val[1], v.val[1], to + 32);
    }
    return 2 * g;
}
#endif

void decode_yuy2(const FrameFormat& format, const std::uint8_t* bytes, Image& out) {
    const auto width = static_cast<size_t>(format.width);
    const size_t groups = (width + 1) / 2;
    for (int y = 0; y < format.height; ++y) {
        const std::uint8_t* src = bytes + static_cast<size_t>(y) * groups * 4;
        std::uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.stride();
        const Row row{src, 2, src + 1, src + 1, src + 3, src + 3, 4, groups};
        size_t x = 0;
#if defined(__SSE2__)
        if (groups > 5) {
            decode_pixels(row, 0, 2, dst);
            size_t g = 1;
#if defined(ZELCAM_PICTURE_AVX2)
            if (rows::avx2_rows()) g = rows::avx2::yuy2_inside(src, groups, width, dst);
#endif
            x = yuy2_inside(src, g, groups, width, dst);
        }
#elif defined(ZELCAM_PICTURE_NEON)
        if (rows::neon_rows() && groups > 9) {
            decode_pixels(row, 0, 2, dst);
            x = yuy2_inside_neon(src, 1, groups, width, dst);
        }
#endif
        decode_pixels(row, x, width, dst);
    }
}

// One row of I420 or NV12, 64 pixels at a time: the chroma samples they
// need (one more on either side) blended down the rows first, then across.
void decode_420_row(const Row& row, size_t width, std::uint8_t* out) {
    constexpr size_t chunk = 64;
    alignas(16) std::int16_t cu[chunk / 2 + 8];
    alignas(16) std::int16_t cv[chunk / 2 + 8];
    const size_t last = row.count - 1;
    for (size_t x0 = 0; x0 < width; x0 += chunk) {
        const size_t n = std::min(chunk, width - x0);
        // Entry j holds sample x0 / 2 - 1 + j, clamped to the row.
        for (size_t j = 0; j < (n + 1) / 2 + 2; ++j) {
            const size_t k = std::min(x0 / 2 + j > 0 ? x0 / 2 + j - 1 : 0, last) * row.step;
            cu[j] = static_cast<std::int16_t>(down(row.u_near, row.u_far, k));
            cv[j] = static_cast<std::int16_t>(down(row.v_near, row.v_far, k));
        }
        const std::uint8_t* luma = row.y + x0;
        std::uint8_t* to = out + x0 * 4;
        size_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const auto across = [&](const std::int16_t* c) {
            const __m128i here = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
            const __m128i three = _mm_add_epi16(here, _mm_add_epi16(here, here));
            const __m128i even = _mm_add_epi16(three, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c - 1)));
            const __m128i odd = _mm_add_epi16(three, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 1)));
            return _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi16(even, odd), _mm_set1_epi16(16 * 128)), 4);
        };
        for (; x + 8 <= n; x += 8) {
            const __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)), zero);
            bgrx_8(y, across(cu + x / 2 + 1), across(cv + x / 2 + 1), to + x * 4);
        }
#endif
#if defined(ZELCAM_PICTURE_NEON)
        if (rows::neon_rows()) {
            // Samples j .. j + 7 (j = x / 2 + 1) for pixels x .. x + 15.
            const auto across = [&](const std::int16_t* c) {
                const int16x8_t here = vld1q_s16(c);
                const int16x8_t even = vmlaq_n_s16(vld1q_s16(c - 1), here, 3);
                const int16x8_t odd = vmlaq_n_s16(vld1q_s16(c + 1), here, 3);
                const uint16x8_t e = vreinterpretq_u16_s16(even), o = vreinterpretq_u16_s16(odd);
                return int16x8x2_t{{centred(vzip1q_u16(e, o)), centred(vzip2q_u16(e, o))}};
            };
            for (; x + 16 <= n; x += 16) {
                const uint8x16_t y = vld1q_u8(luma + x);
                const int16x8x2_t u = across(cu + x / 2 + 1), v = across(cv + x / 2 + 1);
                bgrx_8(vreinterpretq_s16_u16(vshll_n_u8(vget_low_u8(y), 7)), u.val[0], v.val[0], to + x * 4);
                bgrx_8(vreinterpretq_s16_u16(vshll_high_n_u8(y, 7)), u.val[1], v.val[1], to + x * 4 + 32);
            }
        }
#endif
        for (; x < n; ++x) {
            const size_t j = x / 2 + 1;
            const size_t other = x % 2 ? j + 1 : j - 1;
            bgrx_pixel(luma[x], (3 * cu[j] + cu[other] - 16 * 128) * 16, (3 * cv[j] + cv[other] - 16 * 128) * 16, to + x * 4);
        }
    }
}

// I420 and NV12: the chroma rows either side of each luma row.
void decode_420(const FrameFormat& format, const std::uint8_t* bytes, Image& out, bool interleaved) {
    const auto width = static_cast<size_t>(format.width);
    const auto height = static_cast<size_t>(format.height);
    const size_t cw = (width + 1) / 2;
    const size_t ch = (height + 1) / 2;
    const std::uint8_t* chroma = bytes + width * height;
    const size_t row_bytes = interleaved ? 2 * cw : cw;
    const std::uint8_t* u = chroma;
    const std::uint8_t* v = interleaved ? chroma + 1 : chroma + cw * ch;
    for (size_t y = 0; y < height; ++y) {
        const size_t k = y / 2;
        const size_t other = y % 2 ? std::min(k + 1, ch - 1) : (k > 0 ? k - 1 : 0);
        const Row row{bytes + y * width, 1, u + k * row_bytes, u + other * row_bytes, v + k * row_bytes,
            v + other * row_bytes, interleaved ? size_t{2} : size_t{1}, cw};
        decode_420_row(row, width, out.pixels.data() + y * out.stride());
    }
}

// Bottom-up rows: the frame's last row is the picture's first.
void decode_rgb(const FrameFormat& format, const std::uint8_t* bytes, Image& out, size_t pixel_bytes) {
    const auto width = static_cast<size_t>(format.width);
    const size_t row_bytes = (width * pixel_bytes + 3) / 4 * 4;
    for (int y = 0; y < format.height; ++y) {
        const std::uint8_t* src = bytes + static_cast<size_t>(format.height - 1 - y) * row_bytes;
        std::uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.stride();
        if (pixel_bytes == 4) {
            std::memcpy(dst, src, width * 4);
            continue;
        }
        // Four bytes at a time from three apart (the fourth, the next
        // pixel's blue, then overwritten), but the last pixel, whose fourth
        // byte may be past the frame.
        size_t x = 0;
        for (; x + 1 < width; ++x) {
            std::memcpy(dst + x * 4, src + x * 3, 4);
            dst[x * 4 + 3] = 255;
        }
        for (; x < width; ++x) {
            std::memcpy(dst + x * 4, src + x * 3, 3);
            dst[x * 4 + 3] = 255;
        }
    }
}

} // namespace

void decode(const FrameFormat& format, const std::uint8_t* bytes, Image& out) {
    out.width = std::max(format.width, 0);
    out.height = std::max(format.height, 0);
    out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4);
    if (out.empty()) return;
    switch (format.pixel) {
    case PixelFormat::i420: decode_420(format, bytes, out, false); return;
    case PixelFormat::nv12: decode_420(format, bytes, out, true); return;
    case PixelFormat::yuy2: decode_yuy2(format, bytes, out); return;
    case PixelFormat::rgb24: decode_rgb(format, bytes, out, 3); return;
    case PixelFormat::rgb32: decode_rgb(format, bytes, out, 4); return;
    }
}

} // namespace zelcam::picture

// The row kernels: a plain form for any compiler and the remainder of a
// row, and SSE2 and NEON forms for runs of 16 pixels. All compute chroma from
// the exact 2x2 (or doubled pair) sums, so they agree to the byte.
#include "convert_rows.h"

#include <atomic>

#include "neon_rows.h"
#include "yuv_coefficients.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(ZELCAM_PICTURE_AVX2)
#include "convert_rows_avx2.h"
#endif
#if defined(ZELCAM_PICTURE_NEON)
#include "arm_features.h"
#endif

namespace zelcam::picture::rows {
namespace {

using std::size_t;

// `i` counts chroma samples, not pixels. Interleaved, sample 3 goes to u[6] and v[6], which is
// byte 7 from `u` because v == u + 1; in planes it goes to index 3 of each.
void put_chroma(const Chroma& chroma, size_t i, std::uint8_t u, std::uint8_t v) {
    const size_t at = chroma.interleaved ? 2 * i : i;
    chroma.u[at] = u;
    chroma.v[at] = v;
}

// Pixels from `x` (even) to the end of the row, plainly.
void yuv420_plain(const std::uint8_t* top, const std::uint8_t* bottom, size_t x, size_t width, std::uint8_t* y_top,
    std::uint8_t* y_bottom, const Chroma& chroma) {
    for (; x < width; x += 2) {
        // At an odd width the last pixel pairs with itself: with width 5 and x = 4, x1 is 4 too.
        // The sums below then still cover four pixels and nothing is read past the row.
        const size_t x1 = x + 1 < width ? x + 1 : x;
        const std::uint8_t* a = top + x * 4;
        const std::uint8_t* b = top + x1 * 4;
        const std::uint8_t* c = bottom + x * 4;
        const std::uint8_t* d = bottom + x1 * 4;
        y_top[x] = yuv::luma(a[0], a[1], a[2]);
        if (x1 != x) y_top[x1] = yuv::luma(b[0], b[1], b[2]);
        // Only the luma store depends on `y_bottom`. `bottom` is read either way, since the chroma
        // sums need four pixels.
        if (y_bottom != nullptr) {
            y_bottom[x] = yuv::luma(c[0], c[1], c[2]);
            if (x1 != x) y_bottom[x1] = yuv::luma(d[0], d[1], d[2]);
        }
        const int sb = a[0] + b[0] + c[0] + d[0];
        const int sg = a[1] + b[1] + c[1] + d[1];
        const int sr = a[2] + b[2] + c[2] + d[2];
        put_chroma(chroma, x / 2, yuv::u_of_4(sb, sg, sr), yuv::v_of_4(sb, sg, sr));
    }
}

void yuy2_plain(const std::uint8_t* bgrx, size_t x, size_t width, std::uint8_t* out) {
    for (; x < width; x += 2) {
        const std::uint8_t* p0 = bgrx + x * 4;
        const std::uint8_t* p1 = x + 1 < width ? p0 + 4 : p0;
        // The pair counted twice is a 2x2 sum.
        const int b = 2 * (p0[0] + p1[0]);
        const int g = 2 * (p0[1] + p1[1]);
        const int r = 2 * (p0[2] + p1[2]);
        // Two pixels share 4 bytes, so pixel 6 starts at byte 12. A group is always written whole:
        // width 5 fills 12 bytes, and `out` must have room for them.
        std::uint8_t* group = out + x * 2;
        group[0] = yuv::luma(p0[0], p0[1], p0[2]);
        group[1] = yuv::u_of_4(b, g, r);
        group[2] = yuv::luma(p1[0], p1[1], p1[2]);
        group[3] = yuv::v_of_4(b, g, r);
    }
}

#if defined(__SSE2__)

// B, G and R of 8 pixels as 16-bit lanes.
struct Channels {
    __m128i b, g, r;
};

// Reads 32 bytes, 8 pixels. Each pixel is one little-endian 32-bit lane, so shifts of 0, 8 and 16
// bring B, G and R to the bottom and the mask drops the rest. The values are at most 255, so the
// signed pack cannot saturate.
inline Channels channels_of(const std::uint8_t* p) {
    const __m128i mask = _mm_set1_epi32(0xFF);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const auto take = [&](int shift) {
        return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, shift), mask), _mm_and_si128(_mm_srli_epi32(hi, shift), mask));
    };
    return {take(0), take(8), take(16)};
}

// Y of 8 pixels, 16-bit lanes: the sum stays below 65536, so wrapping
// 16-bit products and a logical shift give it exactly.
inline __m128i luma_of(const Channels& c) {
    __m128i y = _mm_add_epi16(_mm_mullo_epi16(c.b, _mm_set1_epi16(yuv::y_b)), _mm_mullo_epi16(c.g, _mm_set1_epi16(yuv::y_g)));
    y = _mm_add_epi16(y, _mm_mullo_epi16(c.r, _mm_set1_epi16(yuv::y_r)));
    return _mm_srli_epi16(_mm_add_epi16(y, _mm_set1_epi16(static_cast<short>(yuv::y_offset))), 8);
}

// Hands back the split channels along with the luma, so the callers build chroma from them without
// loading the pixels again.
inline __m128i luma16(const std::uint8_t* p, Channels& first, Channels& second) {
    first = channels_of(p);
    second = channels_of(p + 32);
    return _mm_packus_epi16(luma_of(first), luma_of(second));
}

// Pair sums of 8 pixels' 16-bit lanes: 4 sums in 32-bit lanes.
inline __m128i pairs(__m128i v) { return _mm_madd_epi16(v, _mm_set1_epi16(1)); }

// U and V of 8 samples from their B, G and R sums over 4 pixels (16-bit
// lanes, at most 1020): 8 bytes each.
inline void chroma_of(__m128i sb, __m128i sg, __m128i sr, __m128i& u, __m128i& v) {
    const __m128i zero = _mm_setzero_si128();
    // The sums hold four pixels, so the offset is taken four times and the shift in `form` is 10,
    // two more than luma's 8. Averaging and scaling thus happen in one step, with a single
    // rounding.
    const __m128i offset = _mm_set1_epi32(4 * yuv::chroma_offset);
    // `a` lands in the low 16 bits and `b` in the high. The mask stops a negative `a` from
    // spreading its sign bits over `b`: a = -1, b = 2 gives 0x0002FFFF.
    const auto pair = [](int a, int b) { return _mm_set1_epi32(static_cast<int>((static_cast<unsigned>(b) << 16) | (static_cast<unsigned>(a) & 0xFFFF))); };
    const __m128i u_bg = pair(yuv::u_b, yuv::u_g);
    const __m128i u_r = pair(yuv::u_r, 0);
    const __m128i v_bg = pair(yuv::v_b, yuv::v_g);
    const __m128i v_r = pair(yuv::v_r, 0);
    // With B and G sums side by side, one multiply-add yields both products added in 32 bits.
    // 16-bit lanes would be too narrow: 1020 * 33 is already 33660.
    const __m128i bg_lo = _mm_unpacklo_epi16(sb, sg);
    const __m128i bg_hi = _mm_unpackhi_epi16(sb, sg);
    const __m128i r_lo = _mm_unpacklo_epi16(sr, zero);
    const __m128i r_hi = _mm_unpackhi_epi16(sr, zero);
    const auto form = [&](__m128i bg, __m128i r, __m128i c_bg, __m128i c_r) {
        return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(bg, c_bg), _mm_madd_epi16(r, c_r)), offset), 10);
    };
    const __m128i u16 = _mm_packs_epi32(form(bg_lo, r_lo, u_bg, u_r), form(bg_hi, r_hi, u_bg, u_r));
    const __m128i v16 = _mm_packs_epi32(form(bg_lo, r_lo, v_bg, v_r), form(bg_hi, r_hi, v_bg, v_r));
    // Packed with itself, so the low 8 bytes are the samples in order and the high 8 repeat them.
    // Callers use the low half only.
    u = _mm_packus_epi16(u16, u16);
    v = _mm_packus_epi16(v16, v16);
}

inline void store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store8(std::uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

#endif

#if defined(ZELCAM_PICTURE_NEON)

// Y of 16 pixels, their channels as the deinterleaving load gives them: the
// sum stays below 65536, so 16-bit products and the high byte of the sum
// with the offset give it exactly.
inline uint8x16_t luma16(const uint8x16x4_t& c) {
    const uint16x8_t offset = vdupq_n_u16(yuv::y_offset);
    const uint8x16_t kb = vdupq_n_u8(yuv::y_b), kg = vdupq_n_u8(yuv::y_g), kr = vdupq_n_u8(yuv::y_r);
    uint16x8_t lo = vmull_u8(vget_low_u8(c.val[0]), vget_low_u8(kb));
    lo = vmlal_u8(vmlal_u8(lo, vget_low_u8(c.val[1]), vget_low_u8(kg)), vget_low_u8(c.val[2]), vget_low_u8(kr));
    uint16x8_t hi = vmull_high_u8(c.val[0], kb);
    hi = vmlal_high_u8(vmlal_high_u8(hi, c.val[1], kg), c.val[2], kr);
    return vaddhn_high_u16(vaddhn_u16(lo, offset), hi, offset);
}

// U and V of 8 samples from their B, G and R sums over 4 pixels (at most
// 1020): 32-bit sums, as the SSE2 form's.
inline void chroma8(uint16x8_t sb, uint16x8_t sg, uint16x8_t sr, uint8x8_t& u, uint8x8_t& v) {
    const int16x8_t b = vreinterpretq_s16_u16(sb), g = vreinterpretq_s16_u16(sg), r = vreinterpretq_s16_u16(sr);
    const int32x4_t offset = vdupq_n_s32(4 * yuv::chroma_offset);
    const auto form = [&](std::int16_t kb, std::int16_t kg, std::int16_t kr) {
        int32x4_t lo = vmlal_n_s16(offset, vget_low_s16(b), kb);
        lo = vmlal_n_s16(vmlal_n_s16(lo, vget_low_s16(g), kg), vget_low_s16(r), kr);
        int32x4_t hi = vmlal_high_n_s16(offset, b, kb);
        hi = vmlal_high_n_s16(vmlal_high_n_s16(hi, g, kg), r, kr);
        return vqmovun_s16(vshrn_high_n_s32(vshrn_n_s32(lo, 10), hi, 10));
    };
    u = form(yuv::u_b, yuv::u_g, yuv::u_r);
    v = form(yuv::v_b, yuv::v_g, yuv::v_r);
}

// Four byte weights, one 32-bit lane of the dot product: B G R X.
constexpr std::uint32_t lane_weights(int b, int g, int r) {
    return (static_cast<std::uint32_t>(b) & 0xFF) | (static_cast<std::uint32_t>(g) & 0xFF) << 8 |
           (static_cast<std::uint32_t>(r) & 0xFF) << 16;
}

// The YUY2 row with the dot product (Armv8.2), 16 pixels at a time (the
// 4:2:0 rows have none: their chroma comes from sums shared by four pixels,
// which the deinterleaving load makes cheaper than dot products per pixel;
// docs/benchmarks.md has the counts). The pixels are loaded as 32-bit lanes,
// even and odd pixels apart. Y: each pixel's four bytes as one UDOT lane (X
// weighted 0) started at the offset; the sum stays below 65536, so its
// second byte is Y, and one table lookup takes those bytes in the order
// wanted. U and V: SDOT of the bytes less 128, which changes nothing as each
// one's weights add up to 0, both pixels of a pair into the same lane,
// started at twice the offset: (2 S + 4 offset) >> 10 of a pair's sum S is
// (S + 2 offset) >> 9.
struct DotWeights {
    uint8x16_t y = vreinterpretq_u8_u32(vdupq_n_u32(lane_weights(yuv::y_b, yuv::y_g, yuv::y_r)));
    int8x16_t u = vreinterpretq_s8_u32(vdupq_n_u32(lane_weights(yuv::u_b, yuv::u_g, yuv::u_r)));
    int8x16_t v = vreinterpretq_s8_u32(vdupq_n_u32(lane_weights(yuv::v_b, yuv::v_g, yuv::v_r)));
    uint32x4_t y_start = vdupq_n_u32(yuv::y_offset);
    uint8x16_t flip = vdupq_n_u8(0x80);
};

// 16 pixels as even 0 2 4 6, odd 1 3 5 7, even 8 .. 14, odd 9 .. 15.
ZELCAM_DOT_PRODUCT inline uint32x4x4_t even_odd(const std::uint8_t* p) {
    // The loads read bytes as the rows hold them, whatever the lane type.
    const uint32x4x2_t lo = vld2q_u32(reinterpret_cast<const std::uint32_t*>(p));
    const uint32x4x2_t hi = vld2q_u32(reinterpret_cast<const std::uint32_t*>(p + 32));
    return {{lo.val[0], lo.val[1], hi.val[0], hi.val[1]}};
}

// Y of even_odd()'s 16 pixels, their sums' second bytes picked in `order`.
ZELCAM_DOT_PRODUCT inline uint8x16_t dot_luma(const uint32x4x4_t& p, const DotWeights& k, uint8x16_t order) {
    const uint8x16x4_t sums{{vreinterpretq_u8_u32(vdotq_u32(k.y_start, vreinterpretq_u8_u32(p.val[0]), k.y)),
        vreinterpretq_u8_u32(vdotq_u32(k.y_start, vreinterpretq_u8_u32(p.val[1]), k.y)),
        vreinterpretq_u8_u32(vdotq_u32(k.y_start, vreinterpretq_u8_u32(p.val[2]), k.y)),
        vreinterpretq_u8_u32(vdotq_u32(k.y_start, vreinterpretq_u8_u32(p.val[3]), k.y))}};
    return vqtbl4q_u8(sums, order);
}

ZELCAM_DOT_PRODUCT inline int8x16_t centred(uint32x4_t p, const DotWeights& k) {
    return vreinterpretq_s8_u8(veorq_u8(vreinterpretq_u8_u32(p), k.flip));
}

// The even pixels' Y, then the odd ones' (Y0 and Y1 of each pair).
constexpr std::uint8_t pairs_order[16] = {1, 5, 9, 13, 33, 37, 41, 45, 17, 21, 25, 29, 49, 53, 57, 61};

ZELCAM_DOT_PRODUCT size_t yuy2_dot(const std::uint8_t* bgrx, size_t width, std::uint8_t* out) {
    const DotWeights k;
    const int32x4_t start = vdupq_n_s32(2 * yuv::chroma_offset);
    const uint8x16_t order = vld1q_u8(pairs_order);
    size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint32x4x4_t p = even_odd(bgrx + x * 4);
        const uint8x16_t y = dot_luma(p, k, order);
        const int8x16_t e0 = centred(p.val[0], k), o0 = centred(p.val[1], k), e1 = centred(p.val[2], k),
                        o1 = centred(p.val[3], k);
        const int32x4_t u0 = vdotq_s32(vdotq_s32(start, e0, k.u), o0, k.u), u1 = vdotq_s32(vdotq_s32(start, e1, k.u), o1, k.u);
        const int32x4_t v0 = vdotq_s32(vdotq_s32(start, e0, k.v), o0, k.v), v1 = vdotq_s32(vdotq_s32(start, e1, k.v), o1, k.v);
        const uint8x8_t u = vqmovun_s16(vshrn_high_n_s32(vshrn_n_s32(u0, 9), u1, 9));
        const uint8x8_t v = vqmovun_s16(vshrn_high_n_s32(vshrn_n_s32(v0, 9), v1, 9));
        vst4_u8(out + x * 2, (uint8x8x4_t{{vget_low_u8(y), u, vget_high_u8(y), v}}));
    }
    return x;
}

std::atomic<bool> neon_on{true};

#endif

#if defined(ZELCAM_PICTURE_AVX2)
const bool with_avx2 = avx2::available();
#endif

} // namespace

bool avx2_rows() {
#if defined(ZELCAM_PICTURE_AVX2)
    return with_avx2;
#else
    return false;
#endif
}

bool neon_rows() {
#if defined(ZELCAM_PICTURE_NEON)
    return neon_on.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void use_neon_rows([[maybe_unused]] bool on) {
#if defined(ZELCAM_PICTURE_NEON)
    neon_on.store(on, std::memory_order_relaxed);
#endif
}

void yuv420_rows(const std::uint8_t* top, const std::uint8_t* bottom, size_t width, std::uint8_t* y_top,
    std::uint8_t* y_bottom, Chroma chroma) {
    size_t x = 0;
#if defined(ZELCAM_PICTURE_AVX2)
    if (with_avx2) x = avx2::yuv420_rows(top, bottom, width, y_top, y_bottom, chroma);
#endif
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
        Channels t0, t1, b0, b1;
        store16(y_top + x, luma16(top + x * 4, t0, t1));
        const __m128i yb = luma16(bottom + x * 4, b0, b1);
        if (y_bottom != nullptr) store16(y_bottom + x, yb);
        const auto sum = [](__m128i a0, __m128i c0, __m128i a1, __m128i c1) {
            return _mm_packs_epi32(pairs(_mm_add_epi16(a0, c0)), pairs(_mm_add_epi16(a1, c1)));
        };
        __m128i u, v;
        chroma_of(sum(t0.b, b0.b, t1.b, b1.b), sum(t0.g, b0.g, t1.g, b1.g), sum(t0.r, b0.r, t1.r, b1.r), u, v);
        if (chroma.interleaved) {
            store16(chroma.u + x, _mm_unpacklo_epi8(u, v));
        } else {
            store8(chroma.u + x / 2, u);
            store8(chroma.v + x / 2, v);
        }
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if (neon_rows()) {
        for (; x + 16 <= width; x += 16) {
            const uint8x16x4_t t = vld4q_u8(top + x * 4), b = vld4q_u8(bottom + x * 4);
            vst1q_u8(y_top + x, luma16(t));
            if (y_bottom != nullptr) vst1q_u8(y_bottom + x, luma16(b));
            const auto sum = [&](int c) { return vpadalq_u8(vpaddlq_u8(t.val[c]), b.val[c]); };
            uint8x8_t u, v;
            chroma8(sum(0), sum(1), sum(2), u, v);
            if (chroma.interleaved) {
                vst2_u8(chroma.u + x, (uint8x8x2_t{{u, v}}));
            } else {
                vst1_u8(chroma.u + x / 2, u);
                vst1_u8(chroma.v + x / 2, v);
            }
        }
    }
#endif
    yuv420_plain(top, bottom, x, width, y_top, y_bottom, chroma);
}

void yuy2_row(const std::uint8_t* bgrx, size_t width, std::uint8_t* out) {
    size_t x = 0;
#if defined(ZELCAM_PICTURE_AVX2)
    if (with_avx2) x = avx2::yuy2_row(bgrx, width, out);
#endif
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
        Channels c0, c1;
        const __m128i y = luma16(bgrx + x * 4, c0, c1);
        // The pair counted twice is a 2x2 sum.
        const auto sum = [](__m128i a, __m128i b) { return _mm_slli_epi16(_mm_packs_epi32(pairs(a), pairs(b)), 1); };
        __m128i u, v;
        chroma_of(sum(c0.b, c1.b), sum(c0.g, c1.g), sum(c0.r, c1.r), u, v);
        const __m128i uv = _mm_unpacklo_epi8(u, v);
        store16(out + x * 2, _mm_unpacklo_epi8(y, uv));
        store16(out + x * 2 + 16, _mm_unpackhi_epi8(y, uv));
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if (neon_rows()) {
        if (arm::has_dot_product()) x = yuy2_dot(bgrx, width, out);
        for (; x + 16 <= width; x += 16) {
            const uint8x16x4_t c = vld4q_u8(bgrx + x * 4);
            const uint8x16_t y = luma16(c);
            // The pair counted twice is a 2x2 sum.
            const auto sum = [&](int k) { return vshlq_n_u16(vpaddlq_u8(c.val[k]), 1); };
            uint8x8_t u, v;
            chroma8(sum(0), sum(1), sum(2), u, v);
            // Even and odd pixels' Y between the chroma: Y0 U Y1 V per pair.
            vst4_u8(out + x * 2, (uint8x8x4_t{{vget_low_u8(vuzp1q_u8(y, y)), u, vget_low_u8(vuzp2q_u8(y, y)), v}}));
        }
    }
#endif
    yuy2_plain(bgrx, x, width, out);
}

} // namespace zelcam::picture::rows

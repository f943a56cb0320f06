// The conversion's row kernels with AVX2: the SSE2 form's arithmetic on
// twice the width, with the channels taken apart by byte shuffles.
#include "convert_rows_avx2.h"

#include <immintrin.h>

#include "yuv_coefficients.h"

namespace zelcam::picture::rows::avx2 {
namespace {

using std::size_t;

// B, G and R of 16 pixels as 16-bit lanes. AVX2 works within each 128-bit
// half, so the lanes come in the order 0-3 8-11 | 4-7 12-15; every step up
// to the stores keeps the channels in one order, and the stores put the
// results back in picture order.
struct Channels {
    __m256i b, g, r;
};

inline Channels channels_of(const std::uint8_t* p) {
    // Each half's 4 pixels regrouped as B0-3 G0-3 R0-3 X0-3.
    const __m256i group = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
        9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), group);
    const __m256i c = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), group);
    const __m256i bg = _mm256_unpacklo_epi32(a, c); // B of a, B of c, G of a, G of c
    const __m256i rx = _mm256_unpackhi_epi32(a, c);
    return {_mm256_unpacklo_epi8(bg, zero), _mm256_unpackhi_epi8(bg, zero), _mm256_unpacklo_epi8(rx, zero)};
}

inline __m256i luma_of(const Channels& c) {
    __m256i y = _mm256_add_epi16(_mm256_mullo_epi16(c.b, _mm256_set1_epi16(yuv::y_b)),
        _mm256_mullo_epi16(c.g, _mm256_set1_epi16(yuv::y_g)));
    y = _mm256_add_epi16(y, _mm256_mullo_epi16(c.r, _mm256_set1_epi16(yuv::y_r)));
    return _mm256_srli_epi16(_mm256_add_epi16(y, _mm256_set1_epi16(static_cast<short>(yuv::y_offset))), 8);
}

// Groups of 4 bytes in the order 0 2 4 6 | 1 3 5 7 back to 0-7.
inline __m256i in_order(__m256i v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)); }

// 32 luma bytes in picture order from two groups of 16.
inline __m256i luma32(const Channels& first, const Channels& second) {
    return in_order(_mm256_packus_epi16(luma_of(first), luma_of(second)));
}

// Sums of adjacent lanes of two groups: 16 sums, in the order
// 0 1 4 5 8 9 12 13 | 2 3 6 7 10 11 14 15.
inline __m256i pair_sums(__m256i first, __m256i second) {
    const __m256i ones = _mm256_set1_epi16(1);
    return _mm256_packs_epi32(_mm256_madd_epi16(first, ones), _mm256_madd_epi16(second, ones));
}

// U in the low 16 bytes and V in the high 16, in picture order, of 16
// samples from their B, G and R sums over 4 pixels (pair_sums' order).
inline __m256i chroma_of(__m256i sb, __m256i sg, __m256i sr) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i offset = _mm256_set1_epi32(4 * yuv::chroma_offset);
    const auto pair = [](int a, int b) {
        return _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(b) << 16) | (static_cast<unsigned>(a) & 0xFFFF)));
    };
    const __m256i bg_lo = _mm256_unpacklo_epi16(sb, sg);
    const __m256i bg_hi = _mm256_unpackhi_epi16(sb, sg);
    const __m256i r_lo = _mm256_unpacklo_epi16(sr, zero);
    const __m256i r_hi = _mm256_unpackhi_epi16(sr, zero);
    const auto form = [&](__m256i bg, __m256i r, __m256i c_bg, __m256i c_r) {
        return _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg, c_bg), _mm256_madd_epi16(r, c_r)), offset), 10);
    };
    const __m256i u_bg = pair(yuv::u_b, yuv::u_g);
    const __m256i u_r = pair(yuv::u_r, 0);
    const __m256i v_bg = pair(yuv::v_b, yuv::v_g);
    const __m256i v_r = pair(yuv::v_r, 0);
    const __m256i u16 = _mm256_packs_epi32(form(bg_lo, r_lo, u_bg, u_r), form(bg_hi, r_hi, u_bg, u_r));
    const __m256i v16 = _mm256_packs_epi32(form(bg_lo, r_lo, v_bg, v_r), form(bg_hi, r_hi, v_bg, v_r));
    // Pairs of samples as 16-bit words: U 01 45 89 CD | 23 67 AB EF, V
    // alike; the dword permutation and a word shuffle in each half put them
    // in order.
    const __m256i words = in_order(_mm256_packus_epi16(u16, v16));
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(words, 0xD8), 0xD8);
}

inline void store32(std::uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

} // namespace

// GCC's and clang's check includes the system's support of the YMM state
// (XGETBV). It may run from a static initializer, before the runtime's own
// initialization of the CPU model.
bool available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

size_t yuv420_rows(const std::uint8_t* top, const std::uint8_t* bottom, size_t width, std::uint8_t* y_top,
    std::uint8_t* y_bottom, const Chroma& chroma) {
    size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const Channels t0 = channels_of(top + x * 4);
        const Channels t1 = channels_of(top + x * 4 + 64);
        const Channels b0 = channels_of(bottom + x * 4);
        const Channels b1 = channels_of(bottom + x * 4 + 64);
        store32(y_top + x, luma32(t0, t1));
        if (y_bottom != nullptr) store32(y_bottom + x, luma32(b0, b1));
        const __m256i uv = chroma_of(pair_sums(_mm256_add_epi16(t0.b, b0.b), _mm256_add_epi16(t1.b, b1.b)),
            pair_sums(_mm256_add_epi16(t0.g, b0.g), _mm256_add_epi16(t1.g, b1.g)),
            pair_sums(_mm256_add_epi16(t0.r, b0.r), _mm256_add_epi16(t1.r, b1.r)));
        const __m128i u = _mm256_castsi256_si128(uv);
        const __m128i v = _mm256_extracti128_si256(uv, 1);
        if (chroma.interleaved) {
            store16(chroma.u + x, _mm_unpacklo_epi8(u, v));
            store16(chroma.u + x + 16, _mm_unpackhi_epi8(u, v));
        } else {
            store16(chroma.u + x / 2, u);
            store16(chroma.v + x / 2, v);
        }
    }
    return x;
}

size_t yuy2_row(const std::uint8_t* bgrx, size_t width, std::uint8_t* out) {
    size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const Channels c0 = channels_of(bgrx + x * 4);
        const Channels c1 = channels_of(bgrx + x * 4 + 64);
        const __m256i y = luma32(c0, c1);
        // The pair counted twice is a 2x2 sum.
        const auto sum = [](__m256i a, __m256i b) { return _mm256_slli_epi16(pair_sums(a, b), 1); };
        const __m256i uv = chroma_of(sum(c0.b, c1.b), sum(c0.g, c1.g), sum(c0.r, c1.r));
        const __m128i u = _mm256_castsi256_si128(uv);
        const __m128i v = _mm256_extracti128_si256(uv, 1);
        const __m128i uv_lo = _mm_unpacklo_epi8(u, v); // samples 0-7
        const __m128i uv_hi = _mm_unpackhi_epi8(u, v); // samples 8-15
        const __m128i y_lo = _mm256_castsi256_si128(y);
        const __m128i y_hi = _mm256_extracti128_si256(y, 1);
        store16(out + x * 2, _mm_unpacklo_epi8(y_lo, uv_lo));
        store16(out + x * 2 + 16, _mm_unpackhi_epi8(y_lo, uv_lo));
        store16(out + x * 2 + 32, _mm_unpacklo_epi8(y_hi, uv_hi));
        store16(out + x * 2 + 48, _mm_unpackhi_epi8(y_hi, uv_hi));
    }
    return x;
}

} // namespace zelcam::picture::rows::avx2

// The live frame's rows with AVX2: the SSE2 forms on twice the width. No
// FMA: a fused multiply-add would round differently from the other paths.
#include "live_rows_avx2.h"

#include <immintrin.h>

#include "decode_coefficients.h"

namespace zelcam::picture::rows::avx2 {

using std::size_t;

// Returns the group it reached, not the pixel: the caller hands it to the SSE2 form as its
// starting group. The first group is left to decode_pixels, since `before` reads the four bytes
// ahead of p. With fewer than 10 groups nothing is written and 1 comes back.
size_t yuy2_inside(const std::uint8_t* row, size_t groups, size_t width, std::uint8_t* out) {
    using namespace decoding;
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i luma_mask = _mm256_set1_epi16(0xFF);
    const auto splat = [](int c) { return _mm256_set1_epi16(static_cast<short>(c)); };
    size_t g = 1;
    // `after` reaches group g + 8, which must still lie in the row. At width 1280 (640 groups) the
    // last pass starts at g = 625 and the loop leaves at 633, as 633 + 9 is past 640.
    for (; g + 9 <= groups && 2 * g + 16 <= width; g += 8) {
        const std::uint8_t* p = row + g * 4;
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 4));
        const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
        // Pixels 0-7 in the low half, 8-15 in the high, in order.
        const __m256i y = _mm256_and_si256(here, luma_mask);
        const auto chroma = [&](int shift) {
            const __m256i c = _mm256_and_si256(_mm256_srli_epi32(here, shift), low_byte);
            const __m256i c3 = _mm256_add_epi32(c, _mm256_add_epi32(c, c));
            const __m256i even = _mm256_add_epi32(c3, _mm256_and_si256(_mm256_srli_epi32(before, shift), low_byte));
            const __m256i odd = _mm256_add_epi32(c3, _mm256_and_si256(_mm256_srli_epi32(after, shift), low_byte));
            // Each sum is at most 4 * 255 = 1020, so even and odd share 32 bits without touching.
            const __m256i both = _mm256_or_si256(even, _mm256_slli_epi32(odd, 16));
            // The result is (chroma - 128) * 256, from -32768 to 32512: it just fills a signed
            // 16-bit lane.
            return _mm256_slli_epi16(_mm256_sub_epi16(both, _mm256_set1_epi16(4 * 128)), 6);
        };
        const __m256i u = chroma(8), v = chroma(24);
        // y << 8 goes up to 65280, beyond signed 16 bits, so this high product is the unsigned
        // one; u and v can be negative and take the signed one below.
        const __m256i luma = _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(y, 8), splat(c_y)), splat(y_offset));
        const auto channel = [&](int cu, int cv) {
            const __m256i sum =
                _mm256_add_epi16(luma, _mm256_add_epi16(_mm256_mulhi_epi16(u, splat(cu)), _mm256_mulhi_epi16(v, splat(cv))));
            // The shift keeps the sign, so that the unsigned pack below turns negative values into
            // 0 and those above 255 into 255.
            return _mm256_srai_epi16(sum, fraction);
        };
        const __m256i b = channel(c_bu, c_bv), gr = channel(c_gu, c_gv), r = channel(c_ru, c_rv);
        const __m256i bg = _mm256_unpacklo_epi8(_mm256_packus_epi16(b, b), _mm256_packus_epi16(gr, gr));
        const __m256i rx = _mm256_unpacklo_epi8(_mm256_packus_epi16(r, r), _mm256_set1_epi8(-1));
        // Pixels 0-3 | 8-11 and 4-7 | 12-15: the halves put back in order.
        const __m256i lo = _mm256_unpacklo_epi16(bg, rx), hi = _mm256_unpackhi_epi16(bg, rx);
        std::uint8_t* to = out + g * 8;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return g;
}

// Each weight is a linear function of the pixel's B, G and R plus a constant, its four
// coefficients lying `plane` floats apart and moved from `top` by fy times `step`. Returns the
// pixel reached, a multiple of 16; weights from there on are not written.
size_t mask_weights(const float* top, const float* step, size_t plane, float fy, const std::uint8_t* bgrx, size_t width,
    std::uint16_t* weights) {
    const __m256 f = _mm256_set1_ps(fy);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 full = _mm256_set1_ps(256.0f);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const auto coefficient = [&](size_t c, size_t i) {
        return _mm256_add_ps(_mm256_loadu_ps(top + c * plane + i), _mm256_mul_ps(_mm256_loadu_ps(step + c * plane + i), f));
    };
    const auto eight = [&](size_t i) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgrx + i * 4));
        const __m256 vb = _mm256_cvtepi32_ps(_mm256_and_si256(px, byte));
        const __m256 vg = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), byte));
        const __m256 vr = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), byte));
        __m256 v = _mm256_add_ps(_mm256_mul_ps(coefficient(0, i), vb), _mm256_mul_ps(coefficient(1, i), vg));
        // Float sums depend on their order: regrouping these could change the last bit, and with
        // it a truncated weight.
        v = _mm256_add_ps(_mm256_add_ps(v, _mm256_mul_ps(coefficient(2, i), vr)), coefficient(3, i));
        // max gives its second operand when v is NaN, so a NaN becomes weight 0; swapping the
        // operands would let it through. Then 300 gives 256, -3 gives 0 and 200.7 is cut to 200.
        return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, zero), full));
    };
    size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        // Packing works within 128-bit halves (0-3 8-11 | 4-7 12-15): the
        // permute puts the quarters back in order. At most 256, so signed
        // 16 bits keep it.
        const __m256i packed = _mm256_packs_epi32(eight(x), eight(x + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(weights + x), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return x;
}

// Returns the pixel reached, a multiple of 8, from which the caller's narrower loops go on.
// Weights must not exceed 256, or 256 - w wraps.
size_t blend_row(const std::uint8_t* camera, const std::uint8_t* background, const std::uint16_t* m, size_t width,
    std::uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi16(256);
    const __m256i half = _mm256_set1_epi16(128);
    const auto mix = [&](__m256i c, __m256i b, __m256i w) {
        const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(c, w), _mm256_mullo_epi16(b, _mm256_sub_epi16(full, w)));
        // The sum peaks at 255 * 256 + 128 = 65408, which fits only as unsigned, hence the logical
        // shift. Camera 200 over background 100 at weight 64: (12800 + 19200 + 128) >> 8 = 125.
        return _mm256_srli_epi16(_mm256_add_epi16(sum, half), 8);
    };
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(camera + x * 4));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(background + x * 4));
        // Weights 0-3 in the low half, 4-7 in the high, each pixel's four
        // times: the order in which the bytes unpack within each half.
        const __m256i w = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x)));
        const __m256i pairs = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
        // Pixels 0, 1 | 4, 5, matching the low byte unpack; `hi` has 2, 3 | 6, 7.
        const __m256i lo = _mm256_unpacklo_epi32(pairs, pairs);
        const __m256i hi = _mm256_unpackhi_epi32(pairs, pairs);
        // The pack undoes the unpacking within each half, so the pixels are already in order and
        // need no permute.
        const __m256i mixed = _mm256_packus_epi16(mix(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(b, zero), lo),
            mix(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(b, zero), hi));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), mixed);
    }
    return x;
}

} // namespace zelcam::picture::rows::avx2

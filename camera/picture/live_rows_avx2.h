// AVX2 forms of the live frame's per-pixel work: the mask refinement's fit
// and blend weights (guided_mask.cpp) and the blend (live_frame.cpp), chosen
// at run time as the conversion rows are (convert_rows_avx2.h: call only
// after available()). The rows return the pixels they did, a multiple of
// their step; the caller does the rest, and every pixel comes out as the
// plain form gives it: the same float operations in the same order, the
// same integer sums.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelcam::picture::fit {
struct Buffers;
}

namespace zelcam::picture::rows::avx2 {

// fit::fit_windows (guided_fit.h), built with AVX2.
void fit_windows(const fit::Buffers& buffers, const std::uint8_t* guide, const float* mask);

// weights[x] = clamp(c0 * B + c1 * G + c2 * R + c3, 0, 256), truncated,
// with each ck = top[k * plane + x] + step[k * plane + x] * fy and B, G, R
// the bytes of `bgrx` pixel x. Steps of 16 pixels.
std::size_t mask_weights(const float* top, const float* step, std::size_t plane, float fy, const std::uint8_t* bgrx,
    std::size_t width, std::uint16_t* weights);

// out = (camera * m + background * (256 - m) + 128) >> 8 per byte, m of
// each pixel in 0..256. Steps of 8 pixels.
std::size_t blend_row(const std::uint8_t* camera, const std::uint8_t* background, const std::uint16_t* m,
    std::size_t width, std::uint8_t* out);

} // namespace zelcam::picture::rows::avx2

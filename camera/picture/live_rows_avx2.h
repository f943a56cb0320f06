// AVX2 forms of the live frame's per-pixel work: YUY2's decode
// (live_frame_decode.cpp), the mask refinement's fit and blend weights
// (guided_mask.cpp) and the blend (live_frame.cpp), chosen at run time as
// the conversion rows are (convert_rows_avx2.h: call only after
// available()). The rows return how far they got; the caller does the rest,
// and every pixel comes out as the SSE2 and plain forms give it: the same
// float operations in the same order, the same integer arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelcam::picture::fit {
struct Buffers;
}

namespace zelcam::picture::rows::avx2 {

// fit::fit_windows (guided_fit.h), built with AVX2.
void fit_windows(const fit::Buffers& buffers, const std::uint8_t* guide, const float* mask);

// The inside of a YUY2 row as live_frame_decode.cpp decodes it (BGRX out),
// sixteen pixels (eight groups Y0 U Y1 V) at a time from group 1 on, while
// the groups on either side are in the row; returns the group where it
// stopped (1 + a multiple of 8).
std::size_t yuy2_inside(const std::uint8_t* row, std::size_t groups, std::size_t width, std::uint8_t* out);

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

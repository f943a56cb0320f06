// Row kernels of the conversion to YUV (convert.cpp): BGRX pixels in, BT.601
// video-range samples out. Internal to the picture pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelcam::picture::rows {

// Y of `width` pixels.
void luma_row(const std::uint8_t* bgrx, std::uint8_t* y, std::size_t width);

// U and V of (width + 1) / 2 samples, each from 2x2 pixels of the rows `top`
// and `bottom` (the same row for the last row of an odd height).
void chroma_row_planar(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t width,
    std::uint8_t* u, std::uint8_t* v);

// The same, written as interleaved U V pairs.
void chroma_row_interleaved(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t width,
    std::uint8_t* uv);

// One YUY2 row: (width + 1) / 2 groups Y0 U Y1 V, chroma from the pair; at an
// odd width the last group repeats its pixel as Y1.
void yuy2_row(const std::uint8_t* bgrx, std::size_t width, std::uint8_t* out);

} // namespace zelcam::picture::rows

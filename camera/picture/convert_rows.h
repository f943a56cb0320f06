// Row kernels of the conversion to YUV (convert.cpp): BGRX pixels in, BT.601
// video-range samples out (yuv_coefficients.h). With SSE2 or NEON they work
// on 16 pixels at a time (on Arm the YUY2 row with the dot product where the
// processor has it) and give the same bytes as the plain form. Internal to
// the picture pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelcam::picture::rows {

// Where a 4:2:0 row pair's chroma goes: (width + 1) / 2 samples each of U
// and V, either in two planes or interleaved U V in one.
struct Chroma {
    std::uint8_t* u;
    std::uint8_t* v;
    bool interleaved; // then v == u + 1 and samples are 2 bytes apart
};

// Whether the AVX2 rows (convert_rows_avx2.h, live_rows_avx2.h) are built
// in and this processor and system run them; asked once.
bool avx2_rows();

// Y of the rows `top` and `bottom` into `y_top` and `y_bottom`, and chroma
// from each 2x2 pixels. At an odd height the last row is its own partner:
// `bottom` == `top` and `y_bottom` null. At an odd width the last pixel is.
void yuv420_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t width, std::uint8_t* y_top,
    std::uint8_t* y_bottom, Chroma chroma);

// One YUY2 row: (width + 1) / 2 groups Y0 U Y1 V, chroma from the pair; at an
// odd width the last group repeats its pixel as Y1.
void yuy2_row(const std::uint8_t* bgrx, std::size_t width, std::uint8_t* out);

} // namespace zelcam::picture::rows

// The decode's fixed-point inverse of the conversion's BT.601 video-range
// matrix (live_frame_decode.cpp explains the form), shared by its SSE2 and
// AVX2 rows. Internal to the picture pipeline.
#pragma once

namespace zelcam::picture::decoding {

// M^-1 times 8192, rounded; luma's is the same for all three.
constexpr int c_y = 9533;
constexpr int c_bu = 16599, c_bv = 14;
constexpr int c_gu = -3205, c_gv = -6705;
constexpr int c_ru = -23, c_rv = 13100;
// 16 * 1.1636 * 32 for the luma offset, less half a level for rounding.
constexpr int y_offset = 580;
constexpr int fraction = 5;

} // namespace zelcam::picture::decoding

// BT.601 video range in 8-bit integer form: coefficients scaled by 256 and
// rounded, offsets with the rounding half included (16.5 and 128.5 times
// 256). Internal to the picture pipeline.
#pragma once

#include <cstdint>

namespace zelcam::picture::yuv {

constexpr int y_b = 25, y_g = 129, y_r = 66, y_offset = 0x1080;
constexpr int u_b = 112, u_g = -74, u_r = -38;
constexpr int v_b = -18, v_g = -94, v_r = 112;
constexpr int chroma_offset = 0x8080;

inline std::uint8_t luma(int b, int g, int r) {
    return static_cast<std::uint8_t>((y_b * b + y_g * g + y_r * r + y_offset) >> 8);
}

// From sums of four pixels' B, G and R; the result is always 16..240.
inline std::uint8_t u_of_4(int b, int g, int r) {
    return static_cast<std::uint8_t>((u_b * b + u_g * g + u_r * r + 4 * chroma_offset) >> 10);
}

inline std::uint8_t v_of_4(int b, int g, int r) {
    return static_cast<std::uint8_t>((v_b * b + v_g * g + v_r * r + 4 * chroma_offset) >> 10);
}

} // namespace zelcam::picture::yuv

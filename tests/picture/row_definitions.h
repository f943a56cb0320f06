// The rows' definitions, pixel by pixel, and the widths at which the vector
// rows' tests run them: around each step of 4, 8, 16 and 32 pixels, odd
// tails, and whole frames' widths. For the tests of the AVX2 and NEON rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode_coefficients.h"
#include "test_pictures.h"
#include "yuv_coefficients.h"

namespace zelcam::picture::testing {

inline const int widths[] = {1, 2, 15, 16, 31, 32, 33, 47, 63, 64, 65, 96, 129, 640, 1281};

struct Yuv420 {
    std::vector<std::uint8_t> y_top, y_bottom, u, v;
    explicit Yuv420(int width)
        : y_top(static_cast<std::size_t>(width)), y_bottom(y_top.size()), u(static_cast<std::size_t>(width + 1) / 2 * 2),
          v(u.size()) {}
};

// The definition, pixel by pixel; `interleaved` puts U and V in `u`.
inline Yuv420 expected_420(const Image& image, bool interleaved) {
    const int w = image.width;
    Yuv420 out(w);
    for (int x = 0; x < w; ++x) {
        const Colour t = at(image, x, 0), b = at(image, x, 1);
        out.y_top[static_cast<std::size_t>(x)] = yuv::luma(t.b, t.g, t.r);
        out.y_bottom[static_cast<std::size_t>(x)] = yuv::luma(b.b, b.g, b.r);
    }
    for (int x = 0; x < w; x += 2) {
        const int x1 = x + 1 < w ? x + 1 : x;
        const Colour p[] = {at(image, x, 0), at(image, x1, 0), at(image, x, 1), at(image, x1, 1)};
        int sb = 0, sg = 0, sr = 0;
        for (const Colour& c : p) {
            sb += c.b;
            sg += c.g;
            sr += c.r;
        }
        const auto i = static_cast<std::size_t>(x / 2);
        (interleaved ? out.u[2 * i] : out.u[i]) = yuv::u_of_4(sb, sg, sr);
        (interleaved ? out.u[2 * i + 1] : out.v[i]) = yuv::v_of_4(sb, sg, sr);
    }
    return out;
}

inline std::vector<std::uint8_t> expected_yuy2(const Image& image) {
    const int w = image.width;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w + 1) / 2 * 4);
    for (int x = 0; x < w; x += 2) {
        const Colour a = at(image, x, 0), b = at(image, x + 1 < w ? x + 1 : x, 0);
        std::uint8_t* g = out.data() + static_cast<std::size_t>(x) * 2;
        g[0] = yuv::luma(a.b, a.g, a.r);
        g[1] = yuv::u_of_4(2 * (a.b + b.b), 2 * (a.g + b.g), 2 * (a.r + b.r));
        g[2] = yuv::luma(b.b, b.g, b.r);
        g[3] = yuv::v_of_4(2 * (a.b + b.b), 2 * (a.g + b.g), 2 * (a.r + b.r));
    }
    return out;
}

inline const std::uint8_t* row(const Image& image, int y) { return image.pixels.data() + static_cast<std::size_t>(y) * image.stride(); }

// The mask weights' plain form, as live_rows_avx2.h defines them.
inline std::vector<std::uint16_t> expected_weights(const std::vector<float>& top, const std::vector<float>& step, std::size_t plane,
    float fy, const Image& image) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(image.width));
    for (std::size_t x = 0; x < out.size(); ++x) {
        float c[4];
        for (std::size_t k = 0; k < 4; ++k) c[k] = top[k * plane + x] + step[k * plane + x] * fy;
        const Colour p = at(image, static_cast<int>(x), 0);
        const float v = c[0] * p.b + c[1] * p.g + c[2] * p.r + c[3];
        out[x] = static_cast<std::uint16_t>(std::clamp(v, 0.0f, 256.0f));
    }
    return out;
}

// One decoded YUY2 pixel as live_frame_decode.cpp defines it: chroma 3/4 of
// the pair's sample and 1/4 of the neighbour's, the fixed-point inverse.
inline void expected_yuy2_pixel(const std::vector<std::uint8_t>& row, std::size_t groups, std::size_t x, std::uint8_t* out) {
    using namespace decoding;
    const std::size_t k = x / 2, other = x % 2 ? std::min(k + 1, groups - 1) : (k > 0 ? k - 1 : 0);
    const auto chroma = [&](std::size_t at) { return (4 * (3 * row[k * 4 + at] + row[other * 4 + at]) - 16 * 128) * 16; };
    const int u = chroma(1), v = chroma(3);
    const int luma = ((row[k * 4 + (x % 2) * 2] << 8) * c_y >> 16) - y_offset;
    const auto channel = [&](int cu, int cv) {
        return static_cast<std::uint8_t>(std::clamp((luma + (u * cu >> 16) + (v * cv >> 16)) >> fraction, 0, 255));
    };
    out[0] = channel(c_bu, c_bv);
    out[1] = channel(c_gu, c_gv);
    out[2] = channel(c_ru, c_rv);
    out[3] = 255;
}

} // namespace zelcam::picture::testing

#include "frame_reader.h"

#include <algorithm>
#include <cmath>

namespace zelcam::picture::testing {
namespace {

std::uint8_t to_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

Colour from_yuv(int y, int u, int v) {
    const double l = 1.164383 * (y - 16);
    return {to_byte(l + 2.017232 * (u - 128)), to_byte(l - 0.391762 * (u - 128) - 0.812968 * (v - 128)),
        to_byte(l + 1.596027 * (v - 128))};
}

} // namespace

Colour read_pixel(const std::vector<std::uint8_t>& frame, const FrameFormat& format, int x, int y) {
    const auto w = static_cast<std::size_t>(format.width);
    const auto h = static_cast<std::size_t>(format.height);
    const auto ux = static_cast<std::size_t>(x);
    const auto uy = static_cast<std::size_t>(y);
    const std::size_t cw = (w + 1) / 2;
    const std::size_t ch = (h + 1) / 2;
    switch (format.pixel) {
    case PixelFormat::rgb32: {
        const std::uint8_t* p = &frame[(h - 1 - uy) * w * 4 + ux * 4];
        return {p[0], p[1], p[2]};
    }
    case PixelFormat::rgb24: {
        const std::uint8_t* p = &frame[(h - 1 - uy) * ((w * 3 + 3) / 4 * 4) + ux * 3];
        return {p[0], p[1], p[2]};
    }
    case PixelFormat::i420: {
        const std::size_t c = uy / 2 * cw + ux / 2;
        return from_yuv(frame[uy * w + ux], frame[w * h + c], frame[w * h + cw * ch + c]);
    }
    case PixelFormat::nv12: {
        const std::size_t c = w * h + uy / 2 * cw * 2 + ux / 2 * 2;
        return from_yuv(frame[uy * w + ux], frame[c], frame[c + 1]);
    }
    case PixelFormat::yuy2: {
        const std::uint8_t* g = &frame[uy * cw * 4 + ux / 2 * 4];
        return from_yuv(g[ux % 2 == 0 ? 0 : 2], g[1], g[3]);
    }
    }
    return {};
}

} // namespace zelcam::picture::testing

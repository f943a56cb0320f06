/*
 * Turns raw camera bytes or a decoded picture into one common form, tightly packed top-down RGB,
 * so that the two can be compared pixel by pixel. The YUV layouts go through yuv_to_rgb and its
 * clamping, while RGB pixels only have their channel order and row order changed. mean_difference
 * then works on two such frames.
 */
#include "frame_readback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace camera_host {
namespace {

using zelcam::picture::PixelFormat;

std::uint8_t clamp_byte(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// BT.601, luma 16-235 and chroma 16-240.
void yuv_to_rgb(int y, int u, int v, std::uint8_t* out) {
    const double luma = 1.164383 * (y - 16);
    const double cb = u - 128;
    const double cr = v - 128;
    out[0] = clamp_byte(luma + 1.596027 * cr);
    out[1] = clamp_byte(luma - 0.391762 * cb - 0.812968 * cr);
    out[2] = clamp_byte(luma + 2.017232 * cb);
}

} // namespace

RgbFrame read_back(const std::uint8_t* bytes, const zelcam::picture::FrameFormat& format, bool bottom_up) {
    RgbFrame frame;
    frame.width = format.width;
    frame.height = format.height;
    const auto w = static_cast<std::size_t>(format.width);
    const auto h = static_cast<std::size_t>(format.height);
    // Rounded up so that an odd last column or row still has a chroma sample: width 5 gives 3.
    const std::size_t chroma_w = (w + 1) / 2;
    const std::size_t chroma_h = (h + 1) / 2;
    frame.rgb.resize(w * h * 3);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* out = &frame.rgb[(y * w + x) * 3];
            const std::size_t row = bottom_up ? h - 1 - y : y;
            switch (format.pixel) {
            case PixelFormat::rgb24:
            case PixelFormat::rgb32: {
                const std::size_t size = format.pixel == PixelFormat::rgb24 ? 3 : 4;
                // Rows are padded to a multiple of four bytes: 5 pixels of RGB24 take 15 bytes and
                // a stride of 16.
                const std::size_t stride = (w * size + 3) / 4 * 4;
                const std::uint8_t* in = bytes + row * stride + x * size;
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                break;
            }
            case PixelFormat::yuy2: {
                // Four bytes hold two pixels as Y0 U Y1 V. For x = 3 the pair starts 4 bytes into
                // the row and its luma is pair[2].
                const std::uint8_t* pair = bytes + y * chroma_w * 4 + x / 2 * 4;
                yuv_to_rgb(pair[x % 2 * 2], pair[1], pair[3], out);
                break;
            }
            case PixelFormat::i420: {
                const std::uint8_t* u = bytes + w * h;
                const std::uint8_t* v = u + chroma_w * chroma_h;
                const std::size_t c = y / 2 * chroma_w + x / 2;
                yuv_to_rgb(bytes[y * w + x], u[c], v[c], out);
                break;
            }
            case PixelFormat::nv12: {
                const std::uint8_t* uv = bytes + w * h + y / 2 * chroma_w * 2 + x / 2 * 2;
                yuv_to_rgb(bytes[y * w + x], uv[0], uv[1], out);
                break;
            }
            }
        }
    }
    return frame;
}

RgbFrame rgb_of(const zelcam::picture::Image& image) {
    RgbFrame frame;
    frame.width = image.width;
    frame.height = image.height;
    frame.rgb.resize(image.pixels.size() / 4 * 3);
    for (std::size_t i = 0, j = 0; j < image.pixels.size(); i += 3, j += 4) {
        frame.rgb[i] = image.pixels[j + 2];
        frame.rgb[i + 1] = image.pixels[j + 1];
        frame.rgb[i + 2] = image.pixels[j];
    }
    return frame;
}

double mean_difference(const RgbFrame& a, const RgbFrame& b, const Box& box, int shift) {
    double sum = 0;
    std::size_t count = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            // The second remainder keeps a negative shift in range: x = 0 with shift -2 and width
            // 640 gives 638.
            const int moved = ((x + shift) % b.width + b.width) % b.width;
            for (int c = 0; c < 3; ++c) sum += std::abs(int{a.at(x, y)[c]} - int{b.at(moved, y)[c]});
            count += 3;
        }
    // An empty box gives 0, the same as a perfect match.
    return count > 0 ? sum / static_cast<double>(count) : 0;
}

} // namespace camera_host

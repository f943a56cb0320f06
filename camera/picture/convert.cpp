// Conversion to the frame layouts. YUV: ITU-R BT.601 in video range, with
// 8-bit integer coefficients (Y = (66 R + 129 G + 25 B) / 256 + 16, and so
// on), the forms that webcams and common conversion libraries use; chroma of
// 4:2:0 types averages 2x2 pixels, of YUY2 the two pixels of a pair. At an
// odd width or height the last column or row stands for its missing
// partner.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert_rows.h"
#include "render.h"

namespace zelcam::picture {
namespace {

using std::size_t;

// Planar 4:2:0: luma plane, then chroma written by `put(x, u, v)` per
// chroma sample of a row pair.
template <class PutChroma>
void to_420(const Image& image, std::uint8_t* luma, size_t chroma_width, PutChroma put) {
    const auto width = static_cast<size_t>(image.width);
    const size_t stride = image.stride();
    for (int y = 0; y < image.height; y += 2) {
        const std::uint8_t* top = image.pixels.data() + static_cast<size_t>(y) * stride;
        const std::uint8_t* bottom = y + 1 < image.height ? top + stride : top;
        rows::luma_row(top, luma + static_cast<size_t>(y) * width, width);
        if (bottom != top) rows::luma_row(bottom, luma + static_cast<size_t>(y + 1) * width, width);
        put(static_cast<size_t>(y / 2), top, bottom, width, chroma_width);
    }
}

void to_i420(const Image& image, std::uint8_t* out) {
    const auto width = static_cast<size_t>(image.width);
    const auto height = static_cast<size_t>(image.height);
    const size_t cw = (width + 1) / 2;
    const size_t ch = (height + 1) / 2;
    std::uint8_t* u = out + width * height;
    std::uint8_t* v = u + cw * ch;
    to_420(image, out, cw, [&](size_t row, const std::uint8_t* top, const std::uint8_t* bottom, size_t w, size_t c) {
        rows::chroma_row_planar(top, bottom, w, u + row * c, v + row * c);
    });
}

void to_nv12(const Image& image, std::uint8_t* out) {
    const auto width = static_cast<size_t>(image.width);
    const auto height = static_cast<size_t>(image.height);
    const size_t cw = (width + 1) / 2;
    std::uint8_t* uv = out + width * height;
    to_420(image, out, cw, [&](size_t row, const std::uint8_t* top, const std::uint8_t* bottom, size_t w, size_t c) {
        rows::chroma_row_interleaved(top, bottom, w, uv + row * c * 2);
    });
}

void to_yuy2(const Image& image, std::uint8_t* out) {
    const auto width = static_cast<size_t>(image.width);
    const size_t row_bytes = (width + 1) / 2 * 4;
    for (int y = 0; y < image.height; ++y) {
        rows::yuy2_row(image.pixels.data() + static_cast<size_t>(y) * image.stride(), width,
            out + static_cast<size_t>(y) * row_bytes);
    }
}

// Bottom-up: the picture's last row is the frame's first.
void to_rgb32(const Image& image, std::uint8_t* out) {
    const size_t stride = image.stride();
    const auto width = static_cast<size_t>(image.width);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.pixels.data() + static_cast<size_t>(image.height - 1 - y) * stride;
        std::uint8_t* dst = out + static_cast<size_t>(y) * stride;
        for (size_t x = 0; x < width; ++x) {
            dst[x * 4 + 0] = src[x * 4 + 0];
            dst[x * 4 + 1] = src[x * 4 + 1];
            dst[x * 4 + 2] = src[x * 4 + 2];
            dst[x * 4 + 3] = 255;
        }
    }
}

// Bottom-up, rows padded with zero bytes to a multiple of 4.
void to_rgb24(const Image& image, std::uint8_t* out) {
    const size_t stride = image.stride();
    const auto width = static_cast<size_t>(image.width);
    const size_t row_bytes = (width * 3 + 3) / 4 * 4;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.pixels.data() + static_cast<size_t>(image.height - 1 - y) * stride;
        std::uint8_t* dst = out + static_cast<size_t>(y) * row_bytes;
        for (size_t x = 0; x < width; ++x) {
            dst[x * 3 + 0] = src[x * 4 + 0];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
        std::memset(dst + width * 3, 0, row_bytes - width * 3);
    }
}

} // namespace

void convert(const Image& image, const FrameFormat& format, std::uint8_t* out) {
    switch (format.pixel) {
    case PixelFormat::i420: to_i420(image, out); return;
    case PixelFormat::nv12: to_nv12(image, out); return;
    case PixelFormat::yuy2: to_yuy2(image, out); return;
    case PixelFormat::rgb24: to_rgb24(image, out); return;
    case PixelFormat::rgb32: to_rgb32(image, out); return;
    }
}

} // namespace zelcam::picture

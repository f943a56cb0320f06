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
#include "frame_rows.h"
#include "render.h"

namespace zelcam::picture {
namespace {

using std::size_t;

// 4:2:0: the luma plane, then chroma at half width and height.
void to_420(FrameRows& image, size_t width, size_t height, std::uint8_t* out, bool interleaved) {
    const size_t cw = (width + 1) / 2;
    std::uint8_t* chroma = out + width * height;
    for (size_t y = 0; y < height; y += 2) {
        const std::uint8_t* top = image.row(static_cast<int>(y));
        const bool pair = y + 1 < height;
        std::uint8_t* row = chroma + (y / 2) * cw * (interleaved ? 2 : 1);
        const rows::Chroma c = interleaved ? rows::Chroma{row, row + 1, true}
                                           : rows::Chroma{row, row + cw * ((height + 1) / 2), false};
        rows::yuv420_rows(top, pair ? image.row(static_cast<int>(y + 1)) : top, width, out + y * width,
            pair ? out + (y + 1) * width : nullptr, c);
    }
}

void to_yuy2(FrameRows& image, size_t width, size_t height, std::uint8_t* out) {
    const size_t row_bytes = (width + 1) / 2 * 4;
    for (size_t y = 0; y < height; ++y) rows::yuy2_row(image.row(static_cast<int>(y)), width, out + y * row_bytes);
}

// Bottom-up: the picture's last row is the frame's first. Pixels move as
// 32-bit words (the bytes B G R X in memory order, whatever the machine's
// byte order, since they are only copied and one byte set).
void to_rgb32(FrameRows& image, size_t width, size_t height, std::uint8_t* out) {
    const size_t stride = width * 4;
    std::uint32_t opaque = 0;
    const std::uint8_t x_only[4] = {0, 0, 0, 255};
    std::memcpy(&opaque, x_only, 4);
    std::uint32_t keep = 0;
    const std::uint8_t bgr_only[4] = {255, 255, 255, 0};
    std::memcpy(&keep, bgr_only, 4);
    for (size_t y = 0; y < height; ++y) {
        const std::uint8_t* src = image.row(static_cast<int>(y));
        std::uint8_t* dst = out + (height - 1 - y) * stride;
        for (size_t x = 0; x < width; ++x) {
            std::uint32_t word;
            std::memcpy(&word, src + x * 4, 4);
            word = (word & keep) | opaque;
            std::memcpy(dst + x * 4, &word, 4);
        }
    }
}

// Bottom-up, rows padded with zero bytes to a multiple of 4.
void to_rgb24(FrameRows& image, size_t width, size_t height, std::uint8_t* out) {
    const size_t row_bytes = (width * 3 + 3) / 4 * 4;
    for (size_t y = 0; y < height; ++y) {
        const std::uint8_t* src = image.row(static_cast<int>(y));
        std::uint8_t* dst = out + (height - 1 - y) * row_bytes;
        size_t x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Four pixels at a time, 16 bytes in and 12 out, moved within 64-bit
        // words (on a little-endian machine the first byte is the lowest).
        for (; x + 4 <= width; x += 4) {
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, src + x * 4, 8);
            std::memcpy(&b, src + x * 4 + 8, 8);
            const std::uint64_t first = (a & 0xFFFFFFu) | ((a >> 8) & 0xFFFFFF000000u) | (b << 48);
            const auto second = static_cast<std::uint32_t>(((b >> 16) & 0xFFu) | ((b >> 24) & 0xFFFFFF00u));
            std::memcpy(dst + x * 3, &first, 8);
            std::memcpy(dst + x * 3 + 8, &second, 4);
        }
#endif
        for (; x < width; ++x) std::memcpy(dst + x * 3, src + x * 4, 3);
        std::memset(dst + width * 3, 0, row_bytes - width * 3);
    }
}

} // namespace

void convert(FrameRows& rows, const FrameFormat& format, std::uint8_t* out) {
    const auto width = static_cast<size_t>(format.width), height = static_cast<size_t>(format.height);
    switch (format.pixel) {
    case PixelFormat::i420: to_420(rows, width, height, out, false); return;
    case PixelFormat::nv12: to_420(rows, width, height, out, true); return;
    case PixelFormat::yuy2: to_yuy2(rows, width, height, out); return;
    case PixelFormat::rgb24: to_rgb24(rows, width, height, out); return;
    case PixelFormat::rgb32: to_rgb32(rows, width, height, out); return;
    }
}

void convert(const Image& image, const FrameFormat& format, std::uint8_t* out) {
    struct Stored final : FrameRows {
        const Image& image;
        explicit Stored(const Image& i) : image(i) {}
        const std::uint8_t* row(int y) override { return image.pixels.data() + static_cast<size_t>(y) * image.stride(); }
    } rows(image);
    FrameFormat size = format;
    size.width = image.width;
    size.height = image.height;
    convert(rows, size, out);
}

} // namespace zelcam::picture

// Fuzzes the whole frame: picture and frame sizes from 1x1 to very wide or
// tall, any blur level (also out of range) and layout. Besides crashes and
// sanitizer reports (the frame buffer is exactly frame_bytes long) it checks
// that a picture of one colour gives an RGB frame of exactly that colour,
// which fails if any scale or blur weights do not add up to one.
//
// Input: 12 header bytes (picture width and height, frame width and height,
// 16 bits each; level; layout; a flag for one colour; unused), then the
// picture's pixels, repeated as needed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_sizes.h"
#include "render.h"

namespace pic = zelcam::picture;
using fuzz::check;

// Sizes up to 65535 on a side, at most this many pixels, so a run stays fast.
constexpr std::size_t max_pixels = 1 << 16;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    const fuzz::TwoSizes sizes(data, max_pixels);
    const int sw = sizes.w1, sh = sizes.h1, fw = sizes.w2, fh = sizes.h2;
    const int level = static_cast<std::int8_t>(data[8]);
    const auto pixel = static_cast<pic::PixelFormat>(data[9] % 5);
    const bool one_colour = data[10] & 1;
    const std::uint8_t* body = data + 12;
    const std::size_t body_size = size - 12;

    pic::Image picture;
    picture.width = sw;
    picture.height = sh;
    picture.pixels.resize(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * 4);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const std::size_t from = one_colour ? i % 4 : i;
        picture.pixels[i] = body_size == 0 ? static_cast<std::uint8_t>(from * 37) : body[from % body_size];
    }

    const pic::FrameFormat format{pixel, fw, fh};
    std::vector<std::uint8_t> frame(pic::frame_bytes(format));
    pic::render_frame(picture, level, format, frame.data());

    if (one_colour && (pixel == pic::PixelFormat::rgb24 || pixel == pic::PixelFormat::rgb32)) {
        const std::size_t bytes = pixel == pic::PixelFormat::rgb32 ? 4 : 3;
        const std::size_t row = (static_cast<std::size_t>(fw) * bytes + 3) / 4 * 4;
        for (std::size_t y = 0; y < static_cast<std::size_t>(fh); ++y) {
            for (std::size_t x = 0; x < static_cast<std::size_t>(fw); ++x) {
                const std::uint8_t* p = frame.data() + y * row + x * bytes;
                check(p[0] == picture.pixels[0] && p[1] == picture.pixels[1] && p[2] == picture.pixels[2]);
            }
        }
    }
    return 0;
}

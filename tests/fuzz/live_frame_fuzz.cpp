// Fuzzes the live frame from a webcam's bytes: webcam and output sizes from
// 1x1 to very wide or tall, every layout of both, any blur level (also out
// of range), a picture or none, a mask from the input. Besides crashes and
// sanitizer reports (the frame buffers are exactly frame_bytes long) it
// checks that a one-colour RGB32 webcam frame decodes to exactly that
// colour, that the model's input stays in [0, 1], and that a mask of all 1
// gives exactly the covered webcam frame, also when compose is given the
// model input the mask came from. A window of the frame (from inside it to
// well beyond its edges, or none) goes to the model's input, which stays in
// [0, 1], and to compose with and without that input.
//
// Input: 14 header bytes (webcam width and height, output width and height,
// 16 bits each; webcam layout; output layout; level; flags: 1 one colour, 2
// a picture, 4 a mask of all 1; the window across and down: a byte each,
// its low four bits where it starts and its high four how wide, in eighths
// of the frame from half a frame before it), then the bytes of the webcam's
// frame and the mask, repeated as needed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_sizes.h"
#include "live_frame.h"
#include "render.h"

namespace pic = zelcam::picture;
using fuzz::check;

// Sizes up to 65535 on a side, at most this many pixels, so a run stays fast.
constexpr std::size_t max_pixels = 1 << 15;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 14) return 0;
    const fuzz::TwoSizes sizes(data, max_pixels);
    const int cw = sizes.w1, ch = sizes.h1, fw = sizes.w2, fh = sizes.h2;
    const auto webcam_pixel = static_cast<pic::PixelFormat>(data[8] % 5);
    const auto out_pixel = static_cast<pic::PixelFormat>(data[9] % 5);
    const int level = static_cast<std::int8_t>(data[10]);
    const bool one_colour = data[11] & 1;
    const bool with_picture = data[11] & 2;
    const bool all_person = data[11] & 4;
    const std::uint8_t* body = data + 14;
    const std::size_t body_size = size - 14;
    const auto byte = [&](std::size_t i) { return body_size == 0 ? static_cast<std::uint8_t>(i * 37) : body[i % body_size]; };

    const pic::FrameFormat webcam{webcam_pixel, cw, ch};
    std::vector<std::uint8_t> bytes(pic::frame_bytes(webcam));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = byte(one_colour ? i % 4 : i);
    pic::Image decoded;
    pic::decode(webcam, bytes.data(), decoded);
    check(decoded.width == cw && decoded.height == ch && decoded.pixels.size() == static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch) * 4);
    if (one_colour && webcam_pixel == pic::PixelFormat::rgb32) {
        for (std::size_t i = 0; i < decoded.pixels.size(); i += 4) {
            check(decoded.pixels[i] == bytes[0] && decoded.pixels[i + 1] == bytes[1] && decoded.pixels[i + 2] == bytes[2]);
        }
    }

    const pic::FrameFormat out{out_pixel, fw, fh};
    pic::LiveCompositor compositor(out);
    pic::Image picture;
    if (with_picture) {
        picture.width = 1 + byte(0) % 40;
        picture.height = 1 + byte(1) % 40;
        picture.pixels.resize(static_cast<std::size_t>(picture.width * picture.height) * 4);
        for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = byte(i + 7);
    }
    compositor.set_background(with_picture ? &picture : nullptr, level);
    compositor.take(decoded);

    std::vector<float> rgb(static_cast<std::size_t>(pic::mask_width) * pic::mask_height * 3);
    compositor.model_input(rgb.data());
    for (const float v : rgb) check(v >= 0.0f && v <= 1.0f);

    std::vector<float> mask(static_cast<std::size_t>(pic::mask_width) * pic::mask_height);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = all_person ? 1.0f : static_cast<float>(byte(i + 3)) / 255.0f;
    std::vector<std::uint8_t> frame(pic::frame_bytes(out));
    compositor.compose(mask.data(), frame.data());
    std::vector<std::uint8_t> told(frame.size());
    compositor.compose(mask.data(), told.data(), rgb.data());
    if (all_person) {
        std::vector<std::uint8_t> expected(frame.size());
        pic::convert(pic::cover(decoded, fw, fh), out, expected.data());
        check(frame == expected);
        check(told == expected);
    }

    const auto span = [](std::uint8_t b, int n, double& from, double& to) {
        from = n * ((b & 15) - 4) / 8.0;
        to = from + n * (1 + (b >> 4)) / 8.0;
    };
    pic::Window window;
    span(data[12], fw, window.left, window.right);
    span(data[13], fh, window.top, window.bottom);
    compositor.model_input(rgb.data(), window);
    for (const float v : rgb) check(v >= 0.0f && v <= 1.0f);
    compositor.compose(mask.data(), frame.data(), rgb.data(), &window);
    compositor.compose(mask.data(), frame.data(), nullptr, &window);
    compositor.compose(nullptr, frame.data());
    return 0;
}

/*
 * Builds the frames tests compare against: the picture is scaled to cover the format, rotated
 * sideways and converted to the format's bytes. frame_as_taken sends that result back through
 * decode, so it carries whatever the conversion loses.
 */
#include "expected_frames.h"

#include <cstring>

#include "live_frame.h"
#include "render.h"

namespace test_source {

using zelcam::picture::FrameFormat;
using zelcam::picture::Image;

std::vector<std::uint8_t> expected_frame(const Image& picture, const FrameFormat& format, int shift) {
    const Image covered = zelcam::picture::cover(picture, format.width, format.height);
    Image shifted = covered;
    const auto width = static_cast<std::size_t>(covered.width);
    for (int y = 0; y < covered.height; ++y)
        for (int x = 0; x < covered.width; ++x) {
            // Adding the width keeps the remainder from being negative: with width 4 and shift 1,
            // x = 0 gives (-1 + 4) % 4 = 3, the last column.
            const int from = ((x - shift) % covered.width + covered.width) % covered.width;
            const std::size_t row = static_cast<std::size_t>(y) * width;
            std::memcpy(&shifted.pixels[(row + static_cast<std::size_t>(x)) * 4],
                        &covered.pixels[(row + static_cast<std::size_t>(from)) * 4], 4);
        }
    std::vector<std::uint8_t> bytes(zelcam::picture::frame_bytes(format));
    zelcam::picture::convert(shifted, format, bytes.data());
    return bytes;
}

Image frame_as_taken(const Image& picture, const FrameFormat& sent, int width, int height, int shift) {
    const auto bytes = expected_frame(picture, sent, shift);
    Image decoded;
    zelcam::picture::decode(sent, bytes.data(), decoded);
    // Scaling happens after decoding, and only when the size differs.
    if (decoded.width != width || decoded.height != height) decoded = zelcam::picture::cover(decoded, width, height);
    return decoded;
}

} // namespace test_source

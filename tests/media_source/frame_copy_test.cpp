// The copy of a channel frame into a Media Foundation buffer, natively: every
// byte of the frame lands in its row of the buffer for every pitch a buffer
// may have (its own row, padded, stored bottom-up), RGB32 turned top-down,
// and the padding between rows is left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame_copy.h"

using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;
using zelcam_camera::mediafoundation::copy_frame_to_buffer;

namespace {

struct Case {
    const char* name;
    PixelFormat pixel;
    std::size_t row;  // bytes of one row, from the format's definition
    int rows;         // rows of all planes
    bool flip;        // the frame's rows go into the buffer last first
};

const Case cases[] = {
    {"NV12", PixelFormat::nv12, 6, 6, false},
    {"YUY2", PixelFormat::yuy2, 12, 4, false},
    {"RGB32", PixelFormat::rgb32, 24, 4, true},
};

constexpr std::uint8_t untouched = 0xEE;

TEST(FrameCopy, PutsEachRowInItsPlaceForEveryPitch) {
    for (const Case& c : cases) {
        const FrameFormat format{c.pixel, 6, 4};
        std::vector<std::uint8_t> frame(zelcam::picture::frame_bytes(format));
        ASSERT_EQ(frame.size(), c.row * static_cast<std::size_t>(c.rows)) << c.name;
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const auto row = static_cast<std::ptrdiff_t>(c.row);
        for (const std::ptrdiff_t pitch : {row, row + 10, -row, -(row + 3)}) {
            const std::ptrdiff_t reach = pitch < 0 ? -pitch : pitch;
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(reach * c.rows), untouched);
            // A bottom-up buffer's top row is its last one in memory.
            std::uint8_t* top = buffer.data() + (pitch < 0 ? reach * (c.rows - 1) : 0);
            ASSERT_TRUE(copy_frame_to_buffer(frame.data(), format, top, pitch)) << c.name << " pitch " << pitch;
            for (int y = 0; y < c.rows; ++y) {
                const int from = c.flip ? c.rows - 1 - y : y;
                const std::uint8_t* out = top + y * pitch;
                for (std::ptrdiff_t x = 0; x < reach; ++x) {
                    const std::uint8_t want = x < row ? frame[static_cast<std::size_t>(from * row + x)] : untouched;
                    ASSERT_EQ(out[x], want) << c.name << " pitch " << pitch << " row " << y << " byte " << x;
                }
            }
        }
    }
}

TEST(FrameCopy, RefusesAPitchTooSmallAndFormatsItDoesNotCopy) {
    std::vector<std::uint8_t> frame(256, 1);
    std::vector<std::uint8_t> buffer(256, untouched);
    EXPECT_FALSE(copy_frame_to_buffer(frame.data(), FrameFormat{PixelFormat::rgb32, 6, 4}, buffer.data(), 23));
    EXPECT_FALSE(copy_frame_to_buffer(frame.data(), FrameFormat{PixelFormat::nv12, 6, 4}, buffer.data(), -5));
    EXPECT_FALSE(copy_frame_to_buffer(frame.data(), FrameFormat{PixelFormat::i420, 6, 4}, buffer.data(), 6));
    EXPECT_FALSE(copy_frame_to_buffer(frame.data(), FrameFormat{PixelFormat::rgb24, 6, 4}, buffer.data(), 24));
    for (const std::uint8_t byte : buffer) ASSERT_EQ(byte, untouched);
}

} // namespace

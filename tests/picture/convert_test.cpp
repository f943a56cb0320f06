// The conversions: YUV against libyuv (within 1 in every byte), RGB by its
// exact layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <libyuv/convert_from_argb.h>

#include "render.h"
#include "test_pictures.h"

namespace zelcam::picture::testing {
namespace {

struct Size {
    int width, height;
};

// One-pixel, one-row, one-column and odd sizes make the chroma and the row padding round up:
// 641x361 has 321x181 chroma samples, and 1x1 still has one.
const Size sizes[] = {{1, 1}, {2, 2}, {3, 3}, {1, 7}, {7, 1}, {5, 4}, {4, 5}, {17, 9}, {64, 48}, {641, 361}};

// libyuv's frame of the same layout. Its ARGB is our byte order B G R A.
std::vector<std::uint8_t> oracle(const Image& image, PixelFormat pixel) {
    const FrameFormat format{pixel, image.width, image.height};
    std::vector<std::uint8_t> out(frame_bytes(format));
    const int w = image.width;
    const int h = image.height;
    // Chroma halves round up, so that a last odd column or row keeps a sample: 5x4 gives 3x2.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    std::uint8_t* y = out.data();
    // The U plane in I420, the interleaved U and V in NV12. YUY2 has no separate chroma, and its
    // case below writes from the start of the frame.
    std::uint8_t* chroma = y + static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const int stride = static_cast<int>(image.stride());
    // Stays -1 for a layout without a case below, so the check after the switch fails instead of
    // handing back a frame of zeros.
    int result = -1;
    switch (pixel) {
    case PixelFormat::i420:
        result = libyuv::ARGBToI420(image.pixels.data(), stride, y, w, chroma, cw,
            chroma + static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch), cw, w, h);
        break;
    case PixelFormat::nv12:
        result = libyuv::ARGBToNV12(image.pixels.data(), stride, y, w, chroma, 2 * cw, w, h);
        break;
    case PixelFormat::yuy2:
        // Four bytes hold two pixels, so a row is 4 * cw bytes: 8 at width 3.
        result = libyuv::ARGBToYUY2(image.pixels.data(), stride, out.data(), 4 * cw, w, h);
        break;
    default: break;
    }
    EXPECT_EQ(result, 0);
    return out;
}

class Yuv : public ::testing::TestWithParam<PixelFormat> {};

TEST_P(Yuv, MatchesLibyuvWithinOne) {
    const PixelFormat pixel = GetParam();
    // A new seed per size, counted from 1, gives the same pictures on each run, so a failure can
    // be repeated.
    unsigned seed = 1;
    for (const Size& s : sizes) {
        const Image image = random_image(s.width, s.height, seed++);
        const FrameFormat format{pixel, s.width, s.height};
        std::vector<std::uint8_t> ours(frame_bytes(format));
        convert(image, format, ours.data());
        const std::vector<std::uint8_t> theirs = oracle(image, pixel);
        int worst = 0;
        std::size_t worst_at = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // At an odd width YUY2's last group has no second pixel: we
            // repeat the first, libyuv writes something else there.
            if (pixel == PixelFormat::yuy2 && s.width % 2 == 1 && i % (4 * ((static_cast<std::size_t>(s.width) + 1) / 2)) == 4 * ((static_cast<std::size_t>(s.width) + 1) / 2) - 2) {
                // Groups are Y U Y V, so the byte left out is the second Y of a row's last group:
                // at width 3 a row has 8 bytes and i % 8 == 6 is skipped. That group's U and V are
                // still compared.
                continue;
            }
            const int d = std::abs(ours[i] - theirs[i]);
            // Strictly greater, so worst_at is the first byte with the largest difference, counted
            // from the start of the whole frame.
            if (d > worst) {
                worst = d;
                worst_at = i;
            }
        }
        EXPECT_LE(worst, 1) << s.width << "x" << s.height << " byte " << worst_at;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Yuv, ::testing::Values(PixelFormat::i420, PixelFormat::nv12, PixelFormat::yuy2));

// Black and white land on the ends of the video range, with neutral chroma.
TEST(Yuv, VideoRangeEnds) {
    struct Case {
        Colour colour;
        int y, u, v;
    };
    const Case cases[] = {{{0, 0, 0}, 16, 128, 128}, {{255, 255, 255}, 235, 128, 128}};
    for (const Case& c : cases) {
        // One colour in all four pixels, so averaging them for the chroma changes nothing.
        const Image image = make_image(2, 2, [&](int, int) { return c.colour; });
        std::vector<std::uint8_t> frame(frame_bytes({PixelFormat::i420, 2, 2}));
        convert(image, {PixelFormat::i420, 2, 2}, frame.data());
        // A 2x2 I420 frame is 6 bytes: four Y, then U at 4 and V at 5.
        EXPECT_EQ(frame[0], c.y);
        EXPECT_EQ(frame[4], c.u);
        EXPECT_EQ(frame[5], c.v);
    }
}

class Rgb : public ::testing::TestWithParam<PixelFormat> {};

// Bottom-up rows, B G R order; RGB32's fourth byte 255, RGB24 rows padded
// with zeros to 4 bytes.
TEST_P(Rgb, ExactLayout) {
    const PixelFormat pixel = GetParam();
    const std::size_t bytes = pixel == PixelFormat::rgb32 ? 4 : 3;
    for (const Size& s : sizes) {
        const Image image = random_image(s.width, s.height, 9);
        const FrameFormat format{pixel, s.width, s.height};
        // Filled with a value that is neither 0 nor 255, so a padding or fourth byte that
        // convert() leaves unwritten counts as wrong.
        std::vector<std::uint8_t> frame(frame_bytes(format), 0xAA);
        convert(image, format, frame.data());
        const auto w = static_cast<std::size_t>(s.width);
        // Rounded up to a multiple of 4: RGB24 at width 3 takes 9 bytes and 3 of padding, while
        // RGB32 never needs any.
        const std::size_t row = (w * bytes + 3) / 4 * 4;
        // Must stop the test on failure, since the loops below index the frame by this row length.
        ASSERT_EQ(frame.size(), row * static_cast<std::size_t>(s.height));
        int wrong = 0;
        for (int y = 0; y < s.height; ++y) {
            // Picture row 0 is the frame's last row: at height 3, y = 0 reads frame row 2.
            const std::uint8_t* line = frame.data() + static_cast<std::size_t>(s.height - 1 - y) * row;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* src = image.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
                for (std::size_t c = 0; c < 3; ++c) wrong += line[x * bytes + c] != src[c];
                if (bytes == 4) wrong += line[x * 4 + 3] != 255;
            }
            for (std::size_t i = w * bytes; i < row; ++i) wrong += line[i] != 0;
        }
        EXPECT_EQ(wrong, 0) << s.width << "x" << s.height;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Rgb, ::testing::Values(PixelFormat::rgb24, PixelFormat::rgb32));

// render_frame writes exactly frame_bytes: nothing past the end, at odd and
// 1-pixel sizes of every layout.
TEST(RenderFrame, WritesExactlyTheFrame) {
    // A size that is not in the list, so the picture never fits a frame as it is.
    const Image picture = random_image(13, 7, 4);
    for (const PixelFormat pixel : {PixelFormat::i420, PixelFormat::yuy2, PixelFormat::nv12, PixelFormat::rgb24, PixelFormat::rgb32}) {
        for (const Size& s : sizes) {
            const FrameFormat format{pixel, s.width, s.height};
            const std::size_t n = frame_bytes(format);
            // 64 guard bytes follow the frame; one that no longer holds 0x5C was written past the
            // end.
            std::vector<std::uint8_t> frame(n + 64, 0x5C);
            render_frame(picture, 4, format, frame.data());
            int beyond = 0;
            for (std::size_t i = n; i < frame.size(); ++i) beyond += frame[i] != 0x5C;
            EXPECT_EQ(beyond, 0);
        }
    }
}

} // namespace
} // namespace zelcam::picture::testing

// Where the picture lands in a frame: scaled to cover, cropped at the
// centre, aspect kept, not mirrored, in every layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "frame_reader.h"
#include "render.h"
#include "test_pictures.h"

namespace zelcam::picture::testing {
namespace {

constexpr Colour red{30, 40, 220};
constexpr Colour green{40, 200, 50};
constexpr Colour blue{210, 60, 30};
constexpr Colour white{235, 235, 235};

// Four quadrants split at the picture's centre.
Image quadrants(int width, int height) {
    return make_image(width, height, [&](int x, int y) {
        const bool right = x >= width / 2;
        const bool lower = y >= height / 2;
        return lower ? (right ? white : blue) : (right ? green : red);
    });
}

bool near(Colour a, Colour b, int tolerance) {
    return std::abs(a.b - b.b) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.r - b.r) <= tolerance;
}

std::string show(Colour c) {
    return "(b " + std::to_string(c.b) + ", g " + std::to_string(c.g) + ", r " + std::to_string(c.r) + ")";
}

struct Size {
    int width, height;
};

const char* name_of(PixelFormat p) {
    switch (p) {
    case PixelFormat::i420: return "I420";
    case PixelFormat::yuy2: return "YUY2";
    case PixelFormat::nv12: return "NV12";
    case PixelFormat::rgb24: return "RGB24";
    case PixelFormat::rgb32: return "RGB32";
    }
    return "?";
}

using QuadrantCase = std::tuple<Size, Size, PixelFormat>;

class Quadrants : public ::testing::TestWithParam<QuadrantCase> {};

// The quadrants' corners land in the frame's corners, and the split in the
// frame's middle, exactly: a crop off one side, a mirror or a top-down RGB
// frame would each move them. Frame sizes are multiples of 4, so the split
// falls between chroma samples too.
TEST_P(Quadrants, LandWhereTheyShould) {
    const auto [source, target, pixel] = GetParam();
    const Image picture = quadrants(source.width, source.height);
    const FrameFormat format{pixel, target.width, target.height};
    std::vector<std::uint8_t> frame(frame_bytes(format));
    render_frame(picture, 0, format, frame.data());

    const int w = target.width;
    const int h = target.height;
    const bool yuv = pixel == PixelFormat::i420 || pixel == PixelFormat::nv12 || pixel == PixelFormat::yuy2;
    const int tolerance = yuv ? 4 : 1;
    struct Probe {
        int x, y;
        Colour expected;
    };
    // Enlarging blends the two source pixels at the split over `scale`
    // frame pixels; probes stay that far off it, an even number of pixels,
    // to keep to whole chroma samples.
    const double scale = std::max(static_cast<double>(w) / source.width, static_cast<double>(h) / source.height);
    const int m = scale > 1 ? (static_cast<int>(std::ceil(scale / 2)) + 1) / 2 * 2 : 0;
    const Probe probes[] = {
        {0, 0, red}, {w - 1, 0, green}, {0, h - 1, blue}, {w - 1, h - 1, white},
        {w / 2 - 1 - m, h / 4, red}, {w / 2 + m, h / 4, green},
        {w / 2 - 1 - m, h * 3 / 4, blue}, {w / 2 + m, h * 3 / 4, white},
        {w / 4, h / 2 - 1 - m, red}, {w / 4, h / 2 + m, blue},
        {w * 3 / 4, h / 2 - 1 - m, green}, {w * 3 / 4, h / 2 + m, white},
    };
    for (const Probe& p : probes) {
        const Colour seen = read_pixel(frame, format, p.x, p.y);
        EXPECT_TRUE(near(seen, p.expected, tolerance))
            << "at (" << p.x << ", " << p.y << "): " << show(seen) << ", expected " << show(p.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, Quadrants,
    ::testing::Combine(::testing::Values(Size{400, 200}, Size{200, 400}, Size{640, 480}, Size{1000, 10}),
        ::testing::Values(Size{64, 36}, Size{48, 36}, Size{1280, 720}),
        ::testing::Values(PixelFormat::i420, PixelFormat::yuy2, PixelFormat::nv12, PixelFormat::rgb24, PixelFormat::rgb32)),
    [](const ::testing::TestParamInfo<QuadrantCase>& test) {
        const Size from = std::get<0>(test.param);
        const Size to = std::get<1>(test.param);
        return std::to_string(from.width) + "x" + std::to_string(from.height) + "_to_" + std::to_string(to.width) + "x" +
            std::to_string(to.height) + "_" + name_of(std::get<2>(test.param));
    });

// Bright pixels along the row and the column through (x, y).
std::pair<int, int> bright_extent(const Image& image, int x, int y) {
    int across = 0;
    int down = 0;
    for (int i = 0; i < image.width; ++i) across += at(image, i, y).g >= 128;
    for (int j = 0; j < image.height; ++j) down += at(image, x, j).g >= 128;
    return {across, down};
}

struct AspectCase {
    Size source, target;
};

class Aspect : public ::testing::TestWithParam<AspectCase> {};

// A square in the picture's centre stays a square, as large as the scale to
// cover makes it: never stretched, never merely fitted.
TEST_P(Aspect, SquareStaysSquare) {
    const auto [source, target] = GetParam();
    const int side = std::min(source.width, source.height) / 2;
    const int left = (source.width - side) / 2;
    const int top = (source.height - side) / 2;
    const Image picture = make_image(source.width, source.height, [&](int x, int y) {
        const bool inside = x >= left && x < left + side && y >= top && y < top + side;
        return inside ? white : Colour{20, 20, 20};
    });
    const double scale = std::max(static_cast<double>(target.width) / source.width,
        static_cast<double>(target.height) / source.height);
    ASSERT_LT(side * scale, std::min(target.width, target.height)) << "the square must fit in the frame";
    const Image frame = cover(picture, target.width, target.height);
    ASSERT_EQ(frame.width, target.width);
    ASSERT_EQ(frame.height, target.height);
    const auto [across, down] = bright_extent(frame, target.width / 2, target.height / 2);
    EXPECT_NEAR(across, side * scale, 1.01);
    EXPECT_NEAR(down, side * scale, 1.01);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Aspect,
    ::testing::Values(AspectCase{{400, 200}, {64, 36}}, AspectCase{{200, 400}, {64, 36}},
        AspectCase{{400, 200}, {48, 36}}, AspectCase{{200, 400}, {36, 64}}, AspectCase{{400, 300}, {1920, 1080}},
        AspectCase{{2000, 50}, {64, 36}}, AspectCase{{2000, 50}, {1920, 40}}, AspectCase{{50, 2000}, {40, 1000}},
        AspectCase{{33, 17}, {1281, 719}}, AspectCase{{4000, 3000}, {640, 480}}));

// Any picture of one colour gives a frame of that colour, at any size and
// level: the weights of every scale and blur add up to one, also at 1-pixel
// and very wide or tall sizes.
TEST(Cover, OneColourStaysOneColour) {
    const Colour c{7, 128, 250};
    const Size sources[] = {{1, 1}, {1, 1000}, {1000, 1}, {3, 2}, {641, 479}};
    const Size targets[] = {{1, 1}, {1, 720}, {1280, 1}, {7, 5}, {640, 480}};
    for (const Size& s : sources) {
        const Image picture = make_image(s.width, s.height, [&](int, int) { return c; });
        for (const Size& t : targets) {
            for (const int level : {0, 10}) {
                Image frame = cover(picture, t.width, t.height);
                blur(frame, level);
                int wrong = 0;
                for (int y = 0; y < t.height; ++y) {
                    for (int x = 0; x < t.width; ++x) wrong += !near(at(frame, x, y), c, 0);
                }
                EXPECT_EQ(wrong, 0) << s.width << "x" << s.height << " to " << t.width << "x" << t.height
                                    << " level " << level;
            }
        }
    }
}

// An equal size is a copy; an even crop of the same height copies the
// middle columns.
TEST(Cover, EqualScaleCopiesPixels) {
    const Image picture = random_image(37, 20, 5);
    const Image same = cover(picture, 37, 20);
    const Image middle = cover(picture, 33, 20);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 37; ++x) ASSERT_TRUE(near(at(same, x, y), at(picture, x, y), 0)) << x << ", " << y;
        for (int x = 0; x < 33; ++x) ASSERT_TRUE(near(at(middle, x, y), at(picture, x + 2, y), 0)) << x << ", " << y;
    }
}

} // namespace
} // namespace zelcam::picture::testing

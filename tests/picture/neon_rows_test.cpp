// The NEON rows on 64-bit Arm against the plain forms: the conversion's rows
// against their definition at the widths of the AVX2 rows' tests, with the
// dot product (where the processor has it: of tests/arm64/qemu-both's two
// processors one has, one has not), without it and plainly; every other row
// through the functions that use it, run once with the NEON rows and once
// with them turned off (use_neon_rows), on the same input: the same bytes.
// The inputs reach each row's extremes (all 0 and all 255, chroma that makes
// the decode's most negative lane, masks beyond 0..1 and NaN, weights at
// both ends) and sizes around each row's step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "arm_features.h"
#include "blur_scratch.h"
#include "convert_rows.h"
#include "edge_colour.h"
#include "guided_mask.h"
#include "half_size.h"
#include "live_frame.h"
#include "neon_rows.h"
#include "render.h"
#include "row_definitions.h"
#include "test_pictures.h"

namespace zelcam::picture::testing {
namespace {

using rows::Chroma;
using Bytes = std::vector<std::uint8_t>;

// f() with the NEON rows and then without; the hook left on.
template <class T>
std::pair<T, T> neon_and_plain(const std::function<T()>& f) {
    rows::use_neon_rows(true);
    T neon = f();
    rows::use_neon_rows(false);
    T plain = f();
    rows::use_neon_rows(true);
    return {std::move(neon), std::move(plain)};
}

// Random, all 0 and all 255.
Image picture_of(int width, int height, int kind, unsigned seed) {
    if (kind == 0) return random_image(width, height, seed);
    const auto v = static_cast<std::uint8_t>(kind == 1 ? 0 : 255);
    Image image = random_image(width, height, seed);
    for (std::uint8_t& b : image.pixels) b = v;
    return image;
}

TEST(NeonRows, AreOnByDefault) { EXPECT_TRUE(rows::neon_rows()); }

struct RowPath {
    const char* name;
    bool neon;
    arm::DotProduct dot;
};

TEST(NeonRows, ConversionsSameBytesAsTheDefinition) {
    std::vector<RowPath> paths{{"NEON", true, arm::DotProduct::off}, {"plain", false, arm::DotProduct::off}};
    if (arm::system_has_dot_product()) paths.push_back({"dot product", true, arm::DotProduct::on});
    unsigned seed = 1;
    for (const RowPath& path : paths) {
        rows::use_neon_rows(path.neon);
        arm::force_dot_product(path.dot);
        for (const int w : widths) {
            for (const int kind : {0, 1, 2}) {
                const Image image = picture_of(w, 2, kind, seed++);
                const auto where = ::testing::Message() << "width " << w << " picture " << kind << " " << path.name;
                for (const bool interleaved : {false, true}) {
                    const Yuv420 want = expected_420(image, interleaved);
                    Yuv420 got(w);
                    const Chroma chroma = interleaved ? Chroma{got.u.data(), got.u.data() + 1, true}
                                                      : Chroma{got.u.data(), got.v.data(), false};
                    rows::yuv420_rows(row(image, 0), row(image, 1), static_cast<std::size_t>(w), got.y_top.data(),
                        got.y_bottom.data(), chroma);
                    EXPECT_EQ(got.y_top, want.y_top) << where;
                    EXPECT_EQ(got.y_bottom, want.y_bottom) << where;
                    EXPECT_EQ(got.u, want.u) << where << (interleaved ? " NV12" : " I420");
                    EXPECT_EQ(got.v, want.v) << where;
                }
                Bytes yuy2(expected_yuy2(image).size());
                rows::yuy2_row(row(image, 0), static_cast<std::size_t>(w), yuy2.data());
                EXPECT_EQ(yuy2, expected_yuy2(image)) << where << " YUY2";
            }
        }
    }
    rows::use_neon_rows(true);
    arm::force_dot_product(arm::DotProduct::detect);
}

// Frames of random bytes, of all 0 (chroma at its most negative) and of all
// 255, in each YUV layout, at widths around the 8- and 16-pixel steps.
TEST(NeonRows, DecodeSameAsThePlainForm) {
    unsigned seed = 10;
    for (const PixelFormat pixel : {PixelFormat::i420, PixelFormat::nv12, PixelFormat::yuy2}) {
        for (const int w : widths) {
            for (const int h : {1, 2, 5}) {
                const FrameFormat format{pixel, w, h};
                for (const int kind : {0, 1, 2}) {
                    Bytes frame(frame_bytes(format));
                    std::mt19937 random(seed++);
                    for (std::uint8_t& b : frame) b = static_cast<std::uint8_t>(kind == 0 ? random() & 0xFF : kind == 1 ? 0 : 255);
                    const auto [neon, plain] = neon_and_plain<Bytes>([&] {
                        Image out;
                        decode(format, frame.data(), out);
                        return out.pixels;
                    });
                    ASSERT_EQ(neon, plain) << "format " << static_cast<int>(pixel) << " " << w << "x" << h << " frame " << kind;
                }
            }
        }
    }
}

TEST(NeonRows, HalveAndDoubleSameAsThePlainForm) {
    unsigned seed = 20;
    for (const int w : widths) {
        for (const int kind : {0, 1, 2}) {
            const Image image = picture_of(2 * w, 6, kind, seed++);
            const auto [neon, plain] = neon_and_plain<Bytes>([&] {
                Image half;
                halve(image, half);
                Bytes out = half.pixels;
                std::vector<std::uint16_t> line(half.stride());
                Bytes doubled(2 * half.stride());
                for (int y = 0; y < 2 * half.height; ++y) {
                    double_row(half, y, line.data(), doubled.data());
                    out.insert(out.end(), doubled.begin(), doubled.end());
                }
                return out;
            });
            ASSERT_EQ(neon, plain) << "width " << 2 * w << " picture " << kind;
        }
    }
}

// Shrinking (area taps, from 1 to many per pixel) and enlarging (linear),
// to widths around the 16-value step of the bytes' widening and rounding.
TEST(NeonRows, CoverSameAsThePlainForm) {
    const int sizes[][4] = {{640, 480, 129, 73}, {97, 60, 1281, 720}, {1281, 9, 47, 3}, {33, 31, 65, 63}, {1, 1, 15, 2},
        {200, 150, 16, 9}};
    unsigned seed = 30;
    for (const auto& s : sizes) {
        for (const int kind : {0, 2}) {
            const Image picture = picture_of(s[0], s[1], kind, seed++);
            const auto [neon, plain] = neon_and_plain<Bytes>([&] { return cover(picture, s[2], s[3]).pixels; });
            ASSERT_EQ(neon, plain) << s[0] << "x" << s[1] << " to " << s[2] << "x" << s[3] << " picture " << kind;
        }
    }
}

// Each level on frames whose boxes take every path: plain sums across and a
// first pass of plain sums down (short frames), and boxes too wide for
// either (a frame 3000 rows high), at widths that leave strips of every
// remainder of 4 pixels.
TEST(NeonRows, BlurSameAsThePlainForm) {
    const int sizes[][2] = {{64, 96}, {33, 360}, {1281, 40}, {31, 720}, {200, 3000}};
    unsigned seed = 40;
    for (const auto& s : sizes) {
        const Image picture = random_image(s[0], s[1], seed++);
        for (const int level : {1, 4, 10}) {
            if (s[1] == 3000 && level != 10) continue;
            const auto [neon, plain] = neon_and_plain<Bytes>([&] {
                Image image = picture;
                BlurScratch scratch;
                blur(image, level, scratch);
                return image.pixels;
            });
            ASSERT_EQ(neon, plain) << s[0] << "x" << s[1] << " level " << level;
        }
    }
}

// The mask's weights over a frame and over its half, the whole frame and a
// window that starts and ends inside it, from a mask beyond 0..1 with NaN.
TEST(NeonRows, MaskWeightsSameAsThePlainForm) {
    const int sizes[][2] = {{1281, 9}, {640, 360}, {65, 31}, {15, 16}};
    unsigned seed = 50;
    for (const auto& s : sizes) {
        const int mw = 37, mh = 11;
        const Image guide = random_image(mw, mh, seed++);
        std::vector<float> mask(static_cast<std::size_t>(mw * mh));
        std::mt19937 random(seed++);
        for (float& m : mask) m = static_cast<float>(random() % 1400) / 1000.0f - 0.2f;
        mask[5] = std::numeric_limits<float>::quiet_NaN();
        const Image frame = random_image(s[0], s[1], seed++);
        for (const Window& window : {Window{}, Window{s[0] * 0.13, s[1] * 0.2, s[0] * 0.91, s[1] * 0.85}}) {
            const auto [neon, plain] = neon_and_plain<std::vector<std::uint16_t>>([&] {
                GuidedMask refine(s[0], s[1], mw, mh);
                refine.place(window);
                refine.fit(guide, mask.data());
                std::vector<std::uint16_t> all, weights(static_cast<std::size_t>(s[0]));
                for (int y = 0; y < s[1]; ++y) {
                    refine.row_weights(y, row(frame, y), weights.data());
                    all.insert(all.end(), weights.begin(), weights.end());
                }
                const int hw = (s[0] + 1) / 2, hh = (s[1] + 1) / 2;
                refine.small_size(hw, hh);
                const Image half = random_image(hw, hh, 7);
                weights.resize(static_cast<std::size_t>(hw));
                for (int y = 0; y < hh; ++y) {
                    refine.small_row_weights(y, row(half, y), weights.data());
                    all.insert(all.end(), weights.begin(), weights.end());
                }
                return all;
            });
            ASSERT_EQ(neon, plain) << s[0] << "x" << s[1] << " window " << window.left;
        }
    }
}

// The first soft weight at every place of rows whose other weights are 0
// and 256, and none at all.
TEST(NeonRows, NextSoftIsThePlainScan) {
    for (const bool neon : {true, false}) {
        rows::use_neon_rows(neon);
        for (const int w : {1, 7, 8, 9, 16, 17, 40}) {
            const auto n = static_cast<std::size_t>(w);
            std::vector<std::uint16_t> weights(n);
            for (std::size_t i = 0; i < n; ++i) weights[i] = i % 3 ? 256 : 0;
            EXPECT_EQ(next_soft(weights.data(), 0, n), n) << "width " << w;
            for (std::size_t soft = 0; soft < n; ++soft) {
                for (const std::uint16_t value : {std::uint16_t{1}, std::uint16_t{255}}) {
                    std::vector<std::uint16_t> with = weights;
                    with[soft] = value;
                    for (std::size_t from = 0; from <= soft; from += 3) {
                        EXPECT_EQ(next_soft(with.data(), from, n), soft) << "width " << w << " soft " << soft << " from " << from;
                    }
                }
            }
        }
    }
    rows::use_neon_rows(true);
}

// Whole live frames over a picture and over the blurred room, in each
// layout, at sizes that halve twice, once and not at all: the blend, the
// edge's colour and every row above together.
TEST(NeonRows, LiveFramesSameAsThePlainForm) {
    const FrameFormat formats[] = {{PixelFormat::i420, 640, 360}, {PixelFormat::nv12, 642, 362}, {PixelFormat::yuy2, 321, 181},
        {PixelFormat::rgb32, 1281, 9}};
    const Image camera = random_image(800, 600, 60), picture = random_image(97, 60, 61);
    std::vector<float> mask(static_cast<std::size_t>(mask_width) * mask_height);
    std::vector<float> input(mask.size() * 3);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        // A soft person in the middle, so that every weight from 0 to 256
        // is reached.
        const double x = static_cast<double>(i % mask_width) / mask_width - 0.5;
        const double y = static_cast<double>(i / mask_width) / mask_height - 0.5;
        mask[i] = static_cast<float>(std::clamp(1.5 - 4.0 * std::sqrt(x * x + y * y), 0.0, 1.0));
    }
    for (const FrameFormat& format : formats) {
        for (const Image* background : {&picture, static_cast<const Image*>(nullptr)}) {
            for (const int level : {3, 10}) {
                const auto [neon, plain] = neon_and_plain<Bytes>([&] {
                    LiveCompositor compositor(format);
                    compositor.set_background(background, level);
                    compositor.take(camera);
                    compositor.model_input(input.data());
                    Bytes out(frame_bytes(format));
                    compositor.compose(mask.data(), out.data(), input.data());
                    return out;
                });
                ASSERT_EQ(neon, plain) << "format " << static_cast<int>(format.pixel) << " " << format.width << "x"
                                       << format.height << (background ? " picture" : " blur") << " level " << level;
            }
        }
    }
}

} // namespace
} // namespace zelcam::picture::testing

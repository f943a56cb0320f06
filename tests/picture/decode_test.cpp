// Decoding webcam frames: each layout against an independent formula (the
// exact inverse of the conversion's matrix, chroma upsampled as documented)
// and against libyuv; decode(convert(x)) comes back to x.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <libyuv/convert_argb.h>

#include "live_frame.h"
#include "render.h"
#include "test_pictures.h"

namespace zelcam::picture::testing {
namespace {

struct Size {
    int width, height;
};

// Odd sizes, single rows and columns, and widths through every kernel (the
// eight-pixel steps, YUY2's inside from 12 pixels on).
const Size sizes[] = {{1, 1}, {2, 2}, {3, 3}, {1, 7}, {7, 1}, {5, 4}, {11, 3}, {12, 2}, {13, 5}, {17, 9}, {48, 6},
    {63, 5}, {641, 361}};

// The frame's planes as 2D arrays, whatever the layout: luma per pixel,
// chroma per sample ((width + 1) / 2 across; down, half the rows for 4:2:0,
// every row for YUY2).
struct Planes {
    int width, height, chroma_width, chroma_height;
    std::vector<std::uint8_t> y, u, v;
    std::uint8_t luma(int x, int row) const { return y[static_cast<std::size_t>(row * width + x)]; }
    double chroma(const std::vector<std::uint8_t>& c, int k, int row) const {
        return c[static_cast<std::size_t>(row * chroma_width + k)];
    }
};

bool is_420(PixelFormat pixel) { return pixel == PixelFormat::i420 || pixel == PixelFormat::nv12; }

template <class Chroma>
Planes make_planes(PixelFormat pixel, int width, int height, std::mt19937& random, Chroma chroma_of) {
    Planes p{width, height, (width + 1) / 2, is_420(pixel) ? (height + 1) / 2 : height, {}, {}, {}};
    p.y.resize(static_cast<std::size_t>(width * height));
    for (auto& s : p.y) s = static_cast<std::uint8_t>(16 + random() % 220);
    p.u.resize(static_cast<std::size_t>(p.chroma_width * p.chroma_height));
    p.v.resize(p.u.size());
    for (int row = 0; row < p.chroma_height; ++row) {
        for (int k = 0; k < p.chroma_width; ++k) {
            const auto at = static_cast<std::size_t>(row * p.chroma_width + k);
            p.u[at] = chroma_of(k, row, 0);
            p.v[at] = chroma_of(k, row, 1);
        }
    }
    return p;
}

// The bytes of the frame, as frame_format.h lays them out.
std::vector<std::uint8_t> frame_of(const Planes& p, PixelFormat pixel) {
    const FrameFormat format{pixel, p.width, p.height};
    std::vector<std::uint8_t> bytes(frame_bytes(format));
    const auto cw = static_cast<std::size_t>(p.chroma_width);
    const std::size_t luma = p.y.size();
    if (pixel == PixelFormat::yuy2) {
        for (int row = 0; row < p.height; ++row) {
            for (int k = 0; k < p.chroma_width; ++k) {
                std::uint8_t* g = bytes.data() + (static_cast<std::size_t>(row) * cw + static_cast<std::size_t>(k)) * 4;
                g[0] = p.luma(2 * k, row);
                g[1] = static_cast<std::uint8_t>(p.chroma(p.u, k, row));
                g[2] = p.luma(std::min(2 * k + 1, p.width - 1), row);
                g[3] = static_cast<std::uint8_t>(p.chroma(p.v, k, row));
            }
        }
        return bytes;
    }
    std::copy(p.y.begin(), p.y.end(), bytes.begin());
    for (std::size_t i = 0; i < p.u.size(); ++i) {
        if (pixel == PixelFormat::i420) {
            bytes[luma + i] = p.u[i];
            bytes[luma + p.u.size() + i] = p.v[i];
        } else {
            bytes[luma + 2 * i] = p.u[i];
            bytes[luma + 2 * i + 1] = p.v[i];
        }
    }
    return bytes;
}

// Linear between sample centres, a sample standing at the centre of the
// pixels it covers, edges repeating.
double upsampled(const Planes& p, const std::vector<std::uint8_t>& c, int x, int row, bool down) {
    const auto position = [](int i, int n) { return std::clamp((i + 0.5) / 2.0 - 0.5, 0.0, n - 1.0); };
    const double cx = position(x, p.chroma_width);
    const double cy = down ? position(row, p.chroma_height) : row;
    const int x0 = static_cast<int>(cx);
    const int y0 = static_cast<int>(cy);
    const int x1 = std::min(x0 + 1, p.chroma_width - 1);
    const int y1 = std::min(y0 + 1, p.chroma_height - 1);
    const double fx = cx - x0;
    const double fy = cy - y0;
    const double top = p.chroma(c, x0, y0) * (1 - fx) + p.chroma(c, x1, y0) * fx;
    const double bottom = p.chroma(c, x0, y1) * (1 - fx) + p.chroma(c, x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// The inverse of the conversion's integer matrix (Y, U, V from R, G, B, in
// 256ths), by cofactors.
std::array<std::array<double, 3>, 3> inverse_matrix() {
    const double m[3][3] = {{66, 129, 25}, {-38, -74, 112}, {112, -94, -18}}; // columns R G B
    std::array<std::array<double, 3>, 3> inv{};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
        m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inv[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                256.0 * (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    }
    return inv; // rows R G B, columns Y U V
}

int worst_difference(const Image& ours, const std::vector<std::uint8_t>& theirs, std::string& where) {
    int worst = 0;
    for (int y = 0; y < ours.height; ++y) {
        for (int x = 0; x < ours.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(ours.width) + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(c);
                const int d = std::abs(ours.pixels[i] - theirs[i]);
                if (d > worst) {
                    worst = d;
                    where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c);
                }
            }
        }
    }
    return worst;
}

class DecodeYuv : public ::testing::TestWithParam<PixelFormat> {};

// Random luma and chroma, out-of-range colours included (they clamp).
TEST_P(DecodeYuv, MatchesTheExactInverseWithinOne) {
    const PixelFormat pixel = GetParam();
    const auto inv = inverse_matrix();
    std::mt19937 random(7);
    for (const Size& s : sizes) {
        const Planes p = make_planes(pixel, s.width, s.height, random,
            [&](int, int, int) { return static_cast<std::uint8_t>(16 + random() % 225); });
        const std::vector<std::uint8_t> bytes = frame_of(p, pixel);
        Image ours;
        decode({pixel, s.width, s.height}, bytes.data(), ours);
        ASSERT_EQ(ours.width, s.width);
        ASSERT_EQ(ours.height, s.height);
        std::vector<std::uint8_t> expected(ours.pixels.size());
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                const double yuv[3] = {p.luma(x, y) - 16.0, upsampled(p, p.u, x, y, is_420(pixel)) - 128.0,
                    upsampled(p, p.v, x, y, is_420(pixel)) - 128.0};
                std::uint8_t* e = expected.data() + (static_cast<std::size_t>(y * s.width + x)) * 4;
                for (std::size_t c = 0; c < 3; ++c) {
                    const auto& row = inv[2 - c]; // B G R in memory
                    const double value = row[0] * yuv[0] + row[1] * yuv[1] + row[2] * yuv[2];
                    e[c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
                }
            }
        }
        std::string where;
        EXPECT_LE(worst_difference(ours, expected, where), 1) << s.width << "x" << s.height << " at " << where;
    }
}

// Chroma that changes slowly (U a level every other sample, V one or two
// levels a sample), where libyuv's nearest-sample upsampling and our linear
// one differ by at most a quarter of a U level (half a level of blue), and
// within 40 of neutral. There libyuv itself is up to 2 levels from the exact
// inverse on flat colours (measured: its blue takes 2.0 (U - 128) where the
// exact inverse has 2.026, and it truncates): 3 in all.
TEST_P(DecodeYuv, MatchesLibyuvWithinThree) {
    const PixelFormat pixel = GetParam();
    std::mt19937 random(8);
    for (const Size& s : sizes) {
        const Planes p = make_planes(pixel, s.width, s.height, random, [&](int k, int row, int plane) {
            return static_cast<std::uint8_t>(plane == 0 ? 88 + (k + row) / 2 % 80 : 168 - (2 * k + row) % 80);
        });
        const std::vector<std::uint8_t> bytes = frame_of(p, pixel);
        Image ours;
        decode({pixel, s.width, s.height}, bytes.data(), ours);
        std::vector<std::uint8_t> theirs(ours.pixels.size());
        const int stride = s.width * 4;
        const std::uint8_t* chroma = bytes.data() + p.y.size();
        int result = -1;
        switch (pixel) {
        case PixelFormat::i420:
            result = libyuv::I420ToARGB(bytes.data(), s.width, chroma, p.chroma_width, chroma + p.u.size(),
                p.chroma_width, theirs.data(), stride, s.width, s.height);
            break;
        case PixelFormat::nv12:
            result = libyuv::NV12ToARGB(bytes.data(), s.width, chroma, 2 * p.chroma_width, theirs.data(), stride, s.width,
                s.height);
            break;
        default:
            result = libyuv::YUY2ToARGB(bytes.data(), 4 * p.chroma_width, theirs.data(), stride, s.width, s.height);
            break;
        }
        ASSERT_EQ(result, 0);
        // Where the chroma ramp wraps, neighbouring samples differ by far
        // more than a step, and the two upsamplings by far more than a level.
        std::string where;
        int worst = 0;
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                const int k = x / 2;
                const int row = is_420(pixel) ? y / 2 : y;
                bool wraps = false;
                for (int dk = -1; dk <= 1; ++dk) {
                    for (int dr = -1; dr <= 1; ++dr) {
                        const int kk = std::clamp(k + dk, 0, p.chroma_width - 1);
                        const int rr = std::clamp(row + dr, 0, p.chroma_height - 1);
                        wraps = wraps || std::abs(p.chroma(p.u, kk, rr) - p.chroma(p.u, k, row)) > 3 ||
                            std::abs(p.chroma(p.v, kk, rr) - p.chroma(p.v, k, row)) > 6;
                    }
                }
                if (wraps) continue;
                for (int c = 0; c < 3; ++c) {
                    const std::size_t i = (static_cast<std::size_t>(y * s.width + x)) * 4 + static_cast<std::size_t>(c);
                    const int d = std::abs(ours.pixels[i] - theirs[i]);
                    if (d > worst) {
                        worst = d;
                        where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c);
                    }
                }
            }
        }
        EXPECT_LE(worst, 3) << s.width << "x" << s.height << " at " << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecodeYuv, ::testing::Values(PixelFormat::i420, PixelFormat::nv12, PixelFormat::yuy2));

class RoundTrip : public ::testing::TestWithParam<PixelFormat> {};

// A smooth picture (what survives chroma subsampling) and flat colours at
// the corners of the colour cube: YUV comes back within the rounding of
// video-range samples (a luma step is 1.16 levels, a U step 2 levels of
// blue), RGB exactly.
TEST_P(RoundTrip, DecodeOfConvertGivesThePictureBack) {
    const PixelFormat pixel = GetParam();
    const bool rgb = pixel == PixelFormat::rgb24 || pixel == PixelFormat::rgb32;
    const Colour flat[] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {128, 128, 128}, {30, 160, 220}};
    std::vector<Image> pictures;
    for (const Colour c : flat) pictures.push_back(make_image(9, 5, [&](int, int) { return c; }));
    pictures.push_back(make_image(321, 181, [](int x, int y) {
        return Colour{static_cast<std::uint8_t>(40 + x / 2), static_cast<std::uint8_t>(30 + y), static_cast<std::uint8_t>(200 - (x + y) / 3)};
    }));
    if (rgb) pictures.push_back(random_image(13, 7, 3));
    for (const Image& picture : pictures) {
        const FrameFormat format{pixel, picture.width, picture.height};
        std::vector<std::uint8_t> frame(frame_bytes(format));
        convert(picture, format, frame.data());
        Image back;
        decode(format, frame.data(), back);
        int worst = 0;
        for (std::size_t i = 0; i < back.pixels.size(); ++i) {
            if (i % 4 == 3) {
                EXPECT_EQ(back.pixels[i], 255);
                continue;
            }
            worst = std::max(worst, std::abs(back.pixels[i] - picture.pixels[i]));
        }
        EXPECT_LE(worst, rgb ? 0 : 2) << picture.width << "x" << picture.height;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip,
    ::testing::Values(PixelFormat::i420, PixelFormat::nv12, PixelFormat::yuy2, PixelFormat::rgb24, PixelFormat::rgb32));

} // namespace
} // namespace zelcam::picture::testing

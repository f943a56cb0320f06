// The person's colour at the soft edge (edge_colour.h) against the same
// method in double, straight from its definition; the skip over hard
// weights against a plain scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "edge_colour.h"
#include "guided_mask.h"
#include "live_frame.h"
#include "render.h"
#include "test_pictures.h"

namespace zelcam::picture::testing {
namespace {

struct EdgeCase {
    int width, height;  // the frame
    int small_width, small_height;
};

class EdgeColourReference : public ::testing::TestWithParam<EdgeCase> {};

// A person (a disc of smoothly varying colour) in a textured room, the mask
// a soft disc of the model's size. Every pixel of the soft band is within 1
// level of the double reference (the float sums and the rounding of the
// blend), on average within 0.3 (the rounding alone is 0.25); every other
// pixel is left as it was.
TEST_P(EdgeColourReference, MatchesTheMethodInDouble) {
    const EdgeCase c = GetParam();
    const int w = c.width, h = c.height;
    const double cx = 0.45 * w, cy = 0.55 * h, radius = 0.3 * h;
    const Image frame = make_image(w, h, [&](int x, int y) {
        const double r = std::hypot(x - cx, y - cy);
        if (r < radius) return Colour{static_cast<std::uint8_t>(60 + 100 * x / w), 90, static_cast<std::uint8_t>(200 - 80 * y / h)};
        return Colour{static_cast<std::uint8_t>(150 + (x * 7 + y * 13) % 40), static_cast<std::uint8_t>(200 - 100 * y / h), 40};
    });
    const Image picture = random_image(w, h, 3);
    std::vector<float> mask(static_cast<std::size_t>(mask_width) * mask_height);
    for (int y = 0; y < mask_height; ++y) {
        for (int x = 0; x < mask_width; ++x) {
            const double r = std::hypot((x + 0.5) * w / mask_width - cx, (y + 0.5) * h / mask_height - cy);
            mask[static_cast<std::size_t>(y * mask_width + x)] = static_cast<float>(std::clamp(0.5 + (radius - r) / (0.15 * h), 0.0, 1.0));
        }
    }
    GuidedMask refine(w, h, mask_width, mask_height);
    refine.fit(cover(frame, mask_width, mask_height), mask.data());
    const Image small = cover(frame, c.small_width, c.small_height);
    EdgeColour edge(w, h);
    edge.estimate(small, refine);

    // The reference: sure shares of the small picture's pixels, summed over
    // 2x2 cells, [1 4 6 4 1] / 16 both ways with edges repeating, divided.
    const int sw = small.width, sh = small.height, cw = (sw + 1) / 2, ch = (sh + 1) / 2;
    ASSERT_EQ(edge.cells_across(), cw);
    ASSERT_EQ(edge.cells_down(), ch);
    std::vector<double> sums(static_cast<std::size_t>(cw * ch) * 8, 0.0);
    refine.small_size(sw, sh);
    std::vector<std::uint16_t> weights(static_cast<std::size_t>(std::max(w, sw)));
    for (int y = 0; y < sh; ++y) {
        refine.small_row_weights(y, small.pixels.data() + static_cast<std::size_t>(y) * small.stride(), weights.data());
        // An odd last row or column counts twice.
        for (int copy = 0; copy < (y == sh - 1 && sh % 2 ? 2 : 1); ++copy) {
            for (int x = 0; x < sw; ++x) {
                const double a = weights[static_cast<std::size_t>(x)] / 256.0;
                const double shares[2] = {std::max(1 - 2 * a, 0.0) + 1 / 128.0, std::max(2 * a - 1, 0.0) + 1 / 128.0};
                const Colour p = at(small, x, y);
                const double colour[3] = {static_cast<double>(p.b), static_cast<double>(p.g), static_cast<double>(p.r)};
                for (int twice = 0; twice < (x == sw - 1 && sw % 2 ? 2 : 1); ++twice) {
                    double* cell = &sums[static_cast<std::size_t>((y / 2) * cw + x / 2) * 8];
                    for (int k = 0; k < 2; ++k) {
                        for (int i = 0; i < 3; ++i) cell[k * 4 + i] += shares[k] * colour[i];
                        cell[k * 4 + 3] += shares[k];
                    }
                }
            }
        }
    }
    const double taps[5] = {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0};
    std::vector<double> estimates(static_cast<std::size_t>(cw * ch) * 6);
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            double cell[8] = {};
            for (int v = 0; v < 5; ++v) {
                for (int u = 0; u < 5; ++u) {
                    const int yy = std::clamp(y + v - 2, 0, ch - 1), xx = std::clamp(x + u - 2, 0, cw - 1);
                    for (int i = 0; i < 8; ++i) cell[i] += taps[v] * taps[u] * sums[static_cast<std::size_t>(yy * cw + xx) * 8 + static_cast<std::size_t>(i)];
                }
            }
            for (int i = 0; i < 3; ++i) {
                estimates[static_cast<std::size_t>(y * cw + x) * 6 + static_cast<std::size_t>(i)] = cell[i] / cell[3];
                estimates[static_cast<std::size_t>(y * cw + x) * 6 + 3 + static_cast<std::size_t>(i)] = cell[4 + i] / cell[7];
            }
        }
    }
    const auto sample = [&](double u, double v, int i) {
        u = std::clamp(u, 0.0, cw - 1.0);
        v = std::clamp(v, 0.0, ch - 1.0);
        const int x0 = std::min(static_cast<int>(u), cw - 1), y0 = std::min(static_cast<int>(v), ch - 1);
        const int x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
        const auto e = [&](int x, int y) { return estimates[static_cast<std::size_t>(y * cw + x) * 6 + static_cast<std::size_t>(i)]; };
        const double fx = u - x0, fy = v - y0;
        const double top = e(x0, y0) + (e(x1, y0) - e(x0, y0)) * fx, bottom = e(x0, y1) + (e(x1, y1) - e(x0, y1)) * fx;
        return top + (bottom - top) * fy;
    };

    double total = 0;
    int soft = 0, worst = 0;
    std::vector<std::uint8_t> out(frame.stride());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* camera = frame.pixels.data() + static_cast<std::size_t>(y) * frame.stride();
        const std::uint8_t* back = picture.pixels.data() + static_cast<std::size_t>(y) * picture.stride();
        refine.row_weights(y, camera, weights.data());
        std::fill(out.begin(), out.end(), std::uint8_t{7});
        edge.blend_soft(y, camera, back, weights.data(), out.data());
        const double v = (y + 0.5) * ch / h - 0.5;
        for (int x = 0; x < w; ++x) {
            const unsigned wt = weights[static_cast<std::size_t>(x)];
            const std::uint8_t* got = out.data() + static_cast<std::size_t>(x) * 4;
            if (wt == 0 || wt == 256) {
                EXPECT_TRUE(std::all_of(got, got + 4, [](std::uint8_t b) { return b == 7; })) << x << "," << y;
                continue;
            }
            EXPECT_EQ(got[3], 7) << x << "," << y;
            ++soft;
            const double a = wt / 256.0, r = edge_ridge * (1 - a);
            const double u = (x + 0.5) * sw / (2.0 * w) - 0.5;
            for (int i = 0; i < 3; ++i) {
                const double room = sample(u, v, i), person = sample(u, v, 3 + i);
                const double f = std::clamp((a * (camera[x * 4 + i] - (1 - a) * room) + r * person) / (a * a + r), 0.0, 255.0);
                const double expected = a * f + (1 - a) * back[x * 4 + i];
                const double off = std::fabs(got[i] - expected);
                total += off;
                worst = std::max(worst, static_cast<int>(std::ceil(off - 0.5)));
            }
        }
    }
    ASSERT_GE(soft, 20);
    EXPECT_LE(worst, 1);
    EXPECT_LE(total / (3 * soft), 0.3);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EdgeColourReference,
    ::testing::Values(EdgeCase{1280, 720, 320, 180}, EdgeCase{640, 360, 320, 180}, EdgeCase{75, 41, 37, 21},
        EdgeCase{1920, 1080, 480, 270}));

// Hard weights (0, 256) with a soft one at each place of a row, or none: the
// skip finds each from every start before it, as a plain scan does.
TEST(EdgeColour, NextSoftIsThePlainScan) {
    constexpr std::size_t n = 37;
    std::mt19937 random(4);
    for (std::size_t at = 0; at <= n; ++at) {
        std::vector<std::uint16_t> weights(n);
        for (auto& v : weights) v = random() % 2 ? 256 : 0;
        if (at < n) weights[at] = static_cast<std::uint16_t>(1 + random() % 255);
        for (std::size_t from = 0; from <= n; ++from) {
            std::size_t plain = from;
            while (plain < n && (weights[plain] == 0 || weights[plain] == 256)) ++plain;
            EXPECT_EQ(next_soft(weights.data(), from, n), plain) << at << " from " << from;
        }
    }
}

} // namespace
} // namespace zelcam::picture::testing

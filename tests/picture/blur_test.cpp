// The blur: identity at level 0, close to an exact Gaussian of its sigma,
// and the same look at every frame size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "render.h"
#include "test_pictures.h"

namespace zelcam::picture::testing {
namespace {

// Blocks of random colours: sharp edges everywhere, the hardest case for an
// approximation of the Gaussian.
Image blocks(int width, int height, int block, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Colour> colours(1024);
    for (auto& c : colours) {
        c = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
    }
    return make_image(width, height, [&](int x, int y) {
        return colours[static_cast<std::size_t>((x / block * 31 + y / block * 17) % 1024)];
    });
}

// One channel of `image` blurred by a sampled Gaussian of `sigma` (radius 5
// sigma), edges repeated, in double precision: rows first, then columns.
std::vector<double> exact_gaussian(const Image& image, int channel, double sigma) {
    const int radius = static_cast<int>(std::ceil(5 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    double total = 0;
    for (int k = -radius; k <= radius; ++k) {
        total += kernel[static_cast<std::size_t>(k + radius)] = std::exp(-k * k / (2 * sigma * sigma));
    }
    for (double& k : kernel) k /= total;
    const int w = image.width;
    const int h = image.height;
    const auto index = [w](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x); };
    std::vector<double> across(index(0, h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int sx = std::clamp(x + k, 0, w - 1);
                sum += kernel[static_cast<std::size_t>(k + radius)] * image.pixels[index(sx, y) * 4 + static_cast<std::size_t>(channel)];
            }
            across[index(x, y)] = sum;
        }
    }
    std::vector<double> out(index(0, h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                sum += kernel[static_cast<std::size_t>(k + radius)] * across[index(x, std::clamp(y + k, 0, h - 1))];
            }
            out[index(x, y)] = sum;
        }
    }
    return out;
}

TEST(Blur, SigmaGrowsWithLevelAndHeight) {
    EXPECT_DOUBLE_EQ(blur_sigma(0, 1080), 0.0);
    EXPECT_NEAR(blur_sigma(10, 1080), 43.2, 1e-9);
    EXPECT_NEAR(blur_sigma(5, 480), 9.6, 1e-9);
    EXPECT_NEAR(blur_sigma(10, 720), 2 * blur_sigma(5, 720), 1e-9);
}

TEST(Blur, LevelZeroKeepsThePicture) {
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{64, 48}, std::pair{1920, 1}, std::pair{3, 1080}}) {
        Image image = random_image(w, h, 3);
        const Image before = image;
        blur(image, 0);
        EXPECT_EQ(image.pixels, before.pixels) << w << "x" << h;
    }
}

struct GaussCase {
    int width, height, level, block;
    double max_error, mean_error;
};

class Gauss : public ::testing::TestWithParam<GaussCase> {};

// Three box passes each way against the exact Gaussian, on sharp edges of
// random colours: a few steps of 255 at worst, about one on average. Below a
// sigma of about 2 whole box widths cannot meet the Gaussian's variance, so
// the last case allows more.
TEST_P(Gauss, MatchesExactGaussian) {
    const GaussCase c = GetParam();
    const Image picture = blocks(c.width, c.height, c.block, 11);
    Image blurred = picture;
    blur(blurred, c.level);
    const double sigma = blur_sigma(c.level, c.height);
    double worst = 0;
    double total = 0;
    double moved = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const std::vector<double> exact = exact_gaussian(picture, channel, sigma);
        for (std::size_t i = 0; i < exact.size(); ++i) {
            const double error = std::abs(blurred.pixels[i * 4 + static_cast<std::size_t>(channel)] - exact[i]);
            worst = std::max(worst, error);
            total += error;
            moved += std::abs(picture.pixels[i * 4 + static_cast<std::size_t>(channel)] - exact[i]);
        }
    }
    const double count = 3.0 * c.width * c.height;
    EXPECT_LE(worst, c.max_error);
    EXPECT_LE(total / count, c.mean_error);
    // The blur does change the picture, far beyond the error.
    EXPECT_GT(moved / count, 10 * c.mean_error);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Gauss,
    ::testing::Values(GaussCase{64, 48, 10, 4, 7.0, 1.5}, GaussCase{320, 180, 5, 8, 7.0, 1.5},
        GaussCase{160, 360, 10, 16, 7.0, 1.5}, GaussCase{9, 101, 7, 3, 7.0, 1.5}, GaussCase{3, 200, 10, 5, 7.0, 1.5},
        GaussCase{500, 40, 10, 2, 11.0, 2.5}));

// The same level at two frame sizes: the larger frame, averaged down to the
// smaller one, looks like it.
TEST(Blur, SameLevelLooksTheSameAtTwoSizes) {
    const Image picture = blocks(1600, 900, 50, 7);
    for (const int level : {3, 10}) {
        Image large = cover(picture, 1280, 720);
        Image small = cover(picture, 640, 360);
        blur(large, level);
        blur(small, level);
        double worst = 0;
        double total = 0;
        for (int y = 0; y < 360; ++y) {
            for (int x = 0; x < 640; ++x) {
                const Colour s = at(small, x, y);
                const Colour a = at(large, 2 * x, 2 * y);
                const Colour b = at(large, 2 * x + 1, 2 * y);
                const Colour c = at(large, 2 * x, 2 * y + 1);
                const Colour d = at(large, 2 * x + 1, 2 * y + 1);
                const double diffs[] = {std::abs((a.b + b.b + c.b + d.b) / 4.0 - s.b),
                    std::abs((a.g + b.g + c.g + d.g) / 4.0 - s.g), std::abs((a.r + b.r + c.r + d.r) / 4.0 - s.r)};
                for (const double e : diffs) {
                    worst = std::max(worst, e);
                    total += e;
                }
            }
        }
        EXPECT_LE(worst, 4.0) << "level " << level;
        EXPECT_LE(total / (3.0 * 640 * 360), 0.5) << "level " << level;
    }
}

} // namespace
} // namespace zelcam::picture::testing

// The guided refinement of the person mask: against a plain double-precision
// guided filter written from its definition (windows summed pixel by pixel,
// the 3x3 system solved by elimination), and on an edge of the frame that
// the mask's coarse grid does not see.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "guided_mask.h"
#include "test_pictures.h"

namespace zelcam::picture::testing {
namespace {

using std::size_t;

using Vector = std::array<double, 3>;
using Matrix = std::array<Vector, 3>;

// Solves m x = v for a 3x3 m by Gaussian elimination with pivoting.
Vector solve3(Matrix m, Vector v) {
    for (size_t c = 0; c < 3; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < 3; ++r) {
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
        }
        std::swap(m[c], m[pivot]);
        std::swap(v[c], v[pivot]);
        for (size_t r = c + 1; r < 3; ++r) {
            const double f = m[r][c] / m[c][c];
            for (size_t k = c; k < 3; ++k) m[r][k] -= f * m[c][k];
            v[r] -= f * v[c];
        }
    }
    Vector x{};
    for (size_t r = 3; r-- > 0;) {
        double sum = v[r];
        for (size_t k = r + 1; k < 3; ++k) sum -= m[r][k] * x[k];
        x[r] = sum / m[r][r];
    }
    return x;
}

// The weights 0..256 of every frame pixel, from the definition.
std::vector<int> reference_weights(const Image& frame, const Image& guide, const std::vector<float>& mask, GuideSettings s) {
    const int w = guide.width, h = guide.height, r = s.radius;
    const auto index = [&](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x); };
    const auto colour = [&](int x, int y, size_t c) { return guide.pixels[index(x, y) * 4 + c] / 255.0; };
    const auto p = [&](int x, int y) { return std::clamp(static_cast<double>(mask[index(x, y)]), 0.0, 1.0); };
    // Over the window of (x, y), cut at the edges: the mean of f(u, v).
    const auto window_mean = [&](int x, int y, const auto& f) {
        double sum = 0, n = 0;
        for (int v = std::max(y - r, 0); v <= std::min(y + r, h - 1); ++v) {
            for (int u = std::max(x - r, 0); u <= std::min(x + r, w - 1); ++u) {
                sum += f(u, v);
                n += 1;
            }
        }
        return sum / n;
    };
    // a (three) and b of each window.
    std::vector<std::array<double, 4>> ab(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double mp = window_mean(x, y, p);
            Vector mi{}, cov{};
            Matrix sigma{};
            for (size_t i = 0; i < 3; ++i) mi[i] = window_mean(x, y, [&](int u, int v) { return colour(u, v, i); });
            for (size_t i = 0; i < 3; ++i) {
                cov[i] = window_mean(x, y, [&](int u, int v) { return colour(u, v, i) * p(u, v); }) - mi[i] * mp;
                for (size_t j = 0; j < 3; ++j) {
                    sigma[i][j] = window_mean(x, y, [&](int u, int v) { return colour(u, v, i) * colour(u, v, j); }) - mi[i] * mi[j] +
                        (i == j ? s.eps : 0.0);
                }
            }
            const Vector a = solve3(sigma, cov);
            ab[index(x, y)] = {a[0], a[1], a[2], mp - a[0] * mi[0] - a[1] * mi[1] - a[2] * mi[2]};
        }
    }
    // Their window means, upsampled linearly (centres aligned, edges
    // repeating), applied to each frame pixel and stretched about 0.5.
    std::vector<std::array<double, 4>> means(ab.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (size_t c = 0; c < 4; ++c) means[index(x, y)][c] = window_mean(x, y, [&](int u, int v) { return ab[index(u, v)][c]; });
        }
    }
    const auto source = [](int i, int from, int to) { return std::clamp((i + 0.5) * from / to - 0.5, 0.0, from - 1.0); };
    std::vector<int> weights;
    for (int y = 0; y < frame.height; ++y) {
        const double sy = source(y, h, frame.height);
        const int y0 = std::min(static_cast<int>(sy), h - 2);
        for (int x = 0; x < frame.width; ++x) {
            const double sx = source(x, w, frame.width);
            const int x0 = std::min(static_cast<int>(sx), w - 2);
            const std::uint8_t* px = frame.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(frame.width) + static_cast<size_t>(x)) * 4;
            double q = 0;
            for (size_t c = 0; c < 4; ++c) {
                const auto m = [&](int u, int v) { return means[index(u, v)][c]; };
                const double top = m(x0, y0) + (m(x0 + 1, y0) - m(x0, y0)) * (sx - x0);
                const double bottom = m(x0, y0 + 1) + (m(x0 + 1, y0 + 1) - m(x0, y0 + 1)) * (sx - x0);
                const double coefficient = top + (bottom - top) * (sy - y0);
                q += c < 3 ? coefficient * px[c] / 255.0 : coefficient;
            }
            const double stretched = std::clamp(s.contrast * (q - 0.5) + 0.5, 0.0, 1.0);
            weights.push_back(static_cast<int>(std::lround(stretched * 256.0)));
        }
    }
    return weights;
}

std::vector<int> ours(const Image& frame, const Image& guide, const std::vector<float>& mask, GuideSettings s) {
    GuidedMask refine(frame.width, frame.height, guide.width, guide.height, s);
    refine.fit(guide, mask.data());
    std::vector<std::uint16_t> row(static_cast<size_t>(frame.width));
    std::vector<int> weights;
    for (int y = 0; y < frame.height; ++y) {
        refine.row_weights(y, frame.pixels.data() + static_cast<size_t>(y) * frame.stride(), row.data());
        weights.insert(weights.end(), row.begin(), row.end());
    }
    return weights;
}

// A guide with colour edges and gradients; a mask with a soft boundary and
// values outside [0, 1]; a frame that is the guide upsampled with noise.
// Sizes odd, so that the vector rows' tails are reached; settings as the
// camera's and at the ends of their use.
TEST(GuidedMask, MatchesTheDefinitionInDoubles) {
    std::mt19937 random(11);
    const int w = 37, h = 21, fw = 203, fh = 117;
    const Image guide = make_image(w, h, [&](int x, int y) {
        const bool left = x * 3 + y < 60;
        return Colour{static_cast<std::uint8_t>(left ? 40 + y * 3 : 200 - x),
            static_cast<std::uint8_t>(random() % 60 + (left ? 20 : 150)), static_cast<std::uint8_t>((x * 7 + y * 5) % 256)};
    });
    std::vector<float> mask;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) mask.push_back(1.2f / (1.0f + std::exp(0.25f * static_cast<float>(x * 2 - y - 30))) - 0.1f);
    }
    const Image frame = make_image(fw, fh, [&](int x, int y) {
        const Colour c = at(guide, x * w / fw, y * h / fh);
        const auto jitter = [&](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(v + static_cast<int>(random() % 9) - 4, 0, 255)); };
        return Colour{jitter(c.b), jitter(c.g), jitter(c.r)};
    });
    for (const GuideSettings s : {GuideSettings{}, GuideSettings{1, 1e-4f, 1.0f}, GuideSettings{4, 0.05f, 5.0f}}) {
        const auto expected = reference_weights(frame, guide, mask, s);
        const auto got = ours(frame, guide, mask, s);
        ASSERT_EQ(got.size(), expected.size());
        int worst = 0, middle = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            worst = std::max(worst, std::abs(got[i] - expected[i]));
            middle += expected[i] > 0 && expected[i] < 256;
        }
        EXPECT_LE(worst, 1) << "radius " << s.radius << " eps " << s.eps << " contrast " << s.contrast;
        // Not a case of all 0 and 256 only.
        EXPECT_GT(middle, fw * 4) << "radius " << s.radius;
    }
}

// The frame has a sharp edge between two colours at column 503 of 1280, in
// the middle of a mask pixel (5 frame pixels each); the mask knows only a
// ramp over several of its pixels about there. The refined weights cross
// from 256 to 0 within a few pixels of the frame's own edge; over a flat
// frame the same mask gives a ramp many pixels wide (the mask's own, only
// stretched), centred where the mask crosses 0.5.
TEST(GuidedMask, EdgeSitsOnTheFramesEdge) {
    const int fw = 1280, fh = 720, w = 256, h = 144, edge = 503;
    std::vector<float> mask;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) mask.push_back(std::clamp(0.5f - (static_cast<float>(x) + 0.5f - 100.6f) / 6.0f, 0.0f, 1.0f));
    }
    const Colour person{30, 60, 160}, room{170, 180, 90};
    const Image edged = make_image(fw, fh, [&](int x, int) { return x < edge ? person : room; });
    const Image flat = make_image(fw, fh, [&](int, int) { return person; });
    const auto small = [&](const Image& frame) {
        // The frame's area mean at the mask's size, as the compositor makes it.
        return make_image(w, h, [&](int x, int) {
            int in = 0;
            for (int u = x * 5; u < x * 5 + 5; ++u) in += u < edge;
            const auto mix = [&](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a * in + b * (5 - in) + 2) / 5); };
            const Colour far = &frame == &flat ? person : room;
            return Colour{mix(person.b, far.b), mix(person.g, far.g), mix(person.r, far.r)};
        });
    };
    const auto crossing = [&](const Image& frame) {
        GuidedMask refine(fw, fh, w, h);
        refine.fit(small(frame), mask.data());
        std::vector<std::uint16_t> row(static_cast<size_t>(fw));
        refine.row_weights(fh / 2, frame.pixels.data() + static_cast<size_t>(fh / 2) * frame.stride(), row.data());
        int first = fw, last = -1;
        for (int x = 0; x < fw; ++x) {
            if (row[static_cast<size_t>(x)] < 230 && row[static_cast<size_t>(x)] > 26) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
        EXPECT_EQ(row.front(), 256);
        EXPECT_EQ(row.back(), 0);
        return std::make_pair(first, last);
    };
    const auto [first, last] = crossing(edged);
    EXPECT_GE(first, edge - 2);
    EXPECT_LE(last, edge + 1);
    const auto [flat_first, flat_last] = crossing(flat);
    EXPECT_GE(flat_last - flat_first, 6);
    EXPECT_NEAR((flat_first + flat_last) / 2.0, 100.6 * 5, 3);
}

} // namespace
} // namespace zelcam::picture::testing

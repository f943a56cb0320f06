// Cheap by where it works: the estimates at an eighth of the frame's size
// (at 1280x720 160x90 cells), from the weights of a quarter-size picture;
// the solve only at the soft band's pixels (in the live bench's soft-edged
// scene 5% of the frame's, at a sharp edge far fewer), the rest of each row
// skipped eight weights at a time; per pixel of the band a row of the
// estimates already taken between two rows of cells, and the weight's
// factors from a table.
#include "edge_colour.h"

#include <algorithm>
#include <cmath>

#include "neon_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelcam::picture {
namespace {

using std::size_t;

// The least share of a pixel: every summed share stays above 0, and where
// neither is sure nearby the estimate is the neighbourhood's plain mean.
constexpr float least_share = 1.0f / 128.0f;

// Values per cell: the room's weighted blue, green, red and share, then the
// person's.
constexpr size_t sums = 8;

constexpr float taps[5] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};

// [1 4 6 4 1] / 16 along a row of `n` cells (`sums` values each) in place,
// edges repeating; `line` holds (n + 4) * sums values.
void smooth_across(float* v, size_t n, float* line) {
    for (size_t i = 0; i < n + 4; ++i) {
        const float* from = v + std::min(i < 2 ? 0 : i - 2, n - 1) * sums;
        for (size_t c = 0; c < sums; ++c) line[i * sums + c] = from[c];
    }
    for (size_t i = 0; i < n * sums; ++i) {
        v[i] = taps[0] * (line[i] + line[i + 4 * sums]) + taps[1] * (line[i + sums] + line[i + 3 * sums]) + taps[2] * line[i + 2 * sums];
    }
}

} // namespace

std::size_t next_soft(const std::uint16_t* weights, std::size_t x, std::size_t width) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256);
    for (; x + 8 <= width; x += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + x));
        const __m128i hard = _mm_or_si128(_mm_cmpeq_epi16(v, zero), _mm_cmpeq_epi16(v, full));
        if (_mm_movemask_epi8(hard) != 0xFFFF) break;
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if (rows::neon_rows()) {
        const uint16x8_t full = vdupq_n_u16(256);
        for (; x + 8 <= width; x += 8) {
            const uint16x8_t v = vld1q_u16(weights + x);
            if (vminvq_u16(vorrq_u16(vceqzq_u16(v), vceqq_u16(v, full))) != 0xFFFF) break;
        }
    }
#endif
    for (; x < width; ++x) {
        if (weights[x] != 0 && weights[x] < 256) return x;
    }
    return width;
}

EdgeColour::EdgeColour(int width, int height)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), coefficients_(257 * 4), x0_(static_cast<size_t>(width_)),
      fx_(static_cast<size_t>(width_)) {
    // alpha F expanded: alpha^2 / D C - alpha^2 (1 - alpha) / D B +
    // alpha r (1 - alpha) / D P, D = alpha^2 + r (1 - alpha).
    for (size_t w = 0; w <= 256; ++w) {
        const float a = static_cast<float>(w) / 256.0f, ridge = edge_ridge * (1.0f - a);
        const float d = a * a + ridge;
        float* k = coefficients_.data() + w * 4;
        k[0] = a * a / d;
        k[1] = a * a * (1.0f - a) / d;
        k[2] = a * ridge / d;
        k[3] = 1.0f - a;
    }
}

void EdgeColour::estimate(const Image& small, GuidedMask& refine) {
    const size_t sw = static_cast<size_t>(std::max(small.width, 1)), sh = static_cast<size_t>(std::max(small.height, 1));
    const size_t across = (sw + 1) / 2, down = (sh + 1) / 2;
    cells_[0] = static_cast<int>(across);
    cells_[1] = static_cast<int>(down);
    sums_.resize(across * down * sums); // no allocation for a size seen before
    estimates_.resize(across * down * sums);
    line_.resize((std::max(across, down) + 4) * sums);
    between_.resize((across + 1) * sums);
    small_weights_.resize(2 * sw);
    refine.small_size(small.width, small.height);
    // Each cell's four pixels summed in registers and stored once (an odd
    // last row or column counted twice).
    for (size_t cy = 0; cy < down; ++cy) {
        const size_t y0 = 2 * cy, y1 = std::min(y0 + 1, sh - 1);
        const std::uint8_t* rows[2] = {small.pixels.data() + y0 * small.stride(), small.pixels.data() + y1 * small.stride()};
        refine.small_row_weights(static_cast<int>(y0), rows[0], small_weights_.data());
        if (y1 != y0) {
            refine.small_row_weights(static_cast<int>(y1), rows[1], small_weights_.data() + sw);
        } else {
            std::copy(small_weights_.data(), small_weights_.data() + sw, small_weights_.data() + sw);
        }
        float* cell = sums_.data() + cy * across * sums;
        for (size_t cx = 0; cx < across; ++cx, cell += sums) {
            const size_t xs[2] = {2 * cx, std::min(2 * cx + 1, sw - 1)};
            float room[4] = {}, person[4] = {};
            for (size_t r = 0; r < 2; ++r) {
                for (const size_t x : xs) {
                    const int w = small_weights_[r * sw + x];
                    const float rs = static_cast<float>(std::max(128 - w, 0)) * (1.0f / 128.0f) + least_share;
                    const float ps = static_cast<float>(std::max(w - 128, 0)) * (1.0f / 128.0f) + least_share;
                    const std::uint8_t* p = rows[r] + x * 4;
                    const float colour[4] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), 1.0f};
                    for (size_t c = 0; c < 4; ++c) {
                        room[c] += rs * colour[c];
                        person[c] += ps * colour[c];
                    }
                }
            }
            for (size_t c = 0; c < 4; ++c) {
                cell[c] = room[c];
                cell[4 + c] = person[c];
            }
        }
        smooth_across(sums_.data() + cy * across * sums, across, line_.data());
    }
    // Down, each cell's sums from five rows, then divided.
    const size_t row = across * sums;
    for (size_t y = 0; y < down; ++y) {
        const float* rows[5];
        for (size_t k = 0; k < 5; ++k) rows[k] = sums_.data() + std::min(y + k < 2 ? 0 : y + k - 2, down - 1) * row;
        float* e = estimates_.data() + y * across * sums;
        for (size_t x = 0; x < across; ++x, e += sums) {
            float cell[sums];
            for (size_t c = 0; c < sums; ++c) {
                const size_t i = x * sums + c;
                cell[c] = taps[0] * (rows[0][i] + rows[4][i]) + taps[1] * (rows[1][i] + rows[3][i]) + taps[2] * rows[2][i];
            }
            const float room = 1.0f / cell[3], person = 1.0f / cell[7];
            for (size_t c = 0; c < 4; ++c) {
                e[c] = cell[c] * room;
                e[4 + c] = cell[4 + c] * person;
            }
        }
    }
    if (columns_for_ != cells_[0]) {
        columns_for_ = cells_[0];
        const double k = static_cast<double>(sw) / (2.0 * width_);
        for (size_t x = 0; x < x0_.size(); ++x) {
            const double u = std::clamp((static_cast<double>(x) + 0.5) * k - 0.5, 0.0, static_cast<double>(across - 1));
            x0_[x] = std::min(static_cast<int>(u), cells_[0] - 1);
            fx_[x] = static_cast<float>(u - x0_[x]);
        }
    }
}

void EdgeColour::blend_soft(int y, const std::uint8_t* camera, const std::uint8_t* picture, const std::uint16_t* weights,
    std::uint8_t* out) {
    const size_t n = static_cast<size_t>(width_);
    size_t x = next_soft(weights, 0, n);
    if (x == n || cells_[0] == 0) return;
    const int down = cells_[1];
    const double v = std::clamp((y + 0.5) * (down / static_cast<double>(height_)) - 0.5, 0.0, down - 1.0);
    const int r0 = std::min(static_cast<int>(v), down - 1), r1 = std::min(r0 + 1, down - 1);
    const auto fy = static_cast<float>(v - r0);
    const size_t row = static_cast<size_t>(cells_[0]) * sums;
    const float* top = estimates_.data() + static_cast<size_t>(r0) * row;
    const float* bottom = estimates_.data() + static_cast<size_t>(r1) * row;
    // The row's estimates between the two rows of cells, once; one more
    // cell repeating the last, so that every column has a next.
    float* between = between_.data();
    for (size_t i = 0; i < row; ++i) between[i] = top[i] + (bottom[i] - top[i]) * fy;
    std::copy(between + row - sums, between + row, between + row);
    // Four lanes of floats throughout (the fourth carries nothing), which
    // the compiler keeps in vector registers.
    for (; x < n; x = next_soft(weights, x + 1, n)) {
        const float* e0 = between + static_cast<size_t>(x0_[x]) * sums;
        const float* e1 = e0 + sums;
        const float fx = fx_[x];
        const float* k = coefficients_.data() + static_cast<size_t>(weights[x]) * 4;
        const float high = 255.0f * (1.0f - k[3]);
        float mixed[4];
        for (size_t c = 0; c < 4; ++c) {
            const float room = e0[c] + (e1[c] - e0[c]) * fx;
            const float person = e0[4 + c] + (e1[4 + c] - e0[4 + c]) * fx;
            const float own = std::clamp(k[0] * camera[x * 4 + c] - k[1] * room + k[2] * person, 0.0f, high);
            mixed[c] = own + k[3] * picture[x * 4 + c] + 0.5f;
        }
        for (size_t c = 0; c < 3; ++c) out[x * 4 + c] = static_cast<std::uint8_t>(mixed[c]);
    }
}

} // namespace zelcam::picture

// The blur: three box passes across each row, then three down each column,
// which together come close to a Gaussian. Between passes the values are
// kept as 16-bit fixed point with 8 fraction bits, so that rounding does not
// add up over six passes; the running sums are exact integers.
//
// Rows are filtered in a few row buffers that stay in the first-level
// cache. The passes down the columns run on strips a few pixels wide, so
// that one strip's whole height stays in the second-level cache through its
// three passes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "render.h"

namespace zelcam::picture {
namespace {

constexpr int fraction_bits = 8;
constexpr int channels = 4;

// Half-widths of the three boxes whose succession has about the variance of
// a Gaussian of `sigma`: two box widths w and w + 2 (odd), as many of each as
// bring the variance closest.
std::array<int, 3> box_radii(double sigma) {
    constexpr int passes = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / passes + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const double l = lower;
    const double narrow_ideal = (12.0 * sigma * sigma - passes * l * l - 4.0 * passes * l - 3.0 * passes) / (-4.0 * l - 4.0);
    const long narrow = std::lround(narrow_ideal);
    std::array<int, 3> radii{};
    for (int i = 0; i < passes; ++i) {
        const int box = i < narrow ? lower : lower + 2;
        radii[static_cast<std::size_t>(i)] = (box - 1) / 2;
    }
    return radii;
}

// The three passes along one direction of n samples. The Gaussian's edges
// repeat the picture's edge, so the passes work on the line extended by
// repetition: each pass's output is kept as far beyond the line as later
// passes read, and no farther than where it turns constant (the first
// pass's output is the edge value from r0 past the edge on), so that reading
// a kept line clamped gives exactly the extended values.
struct Passes {
    std::array<int, 3> r;
    int extend1; // the first output's reach beyond each end
    int extend2; // the second's
};

// Only across a sliver far narrower than tall can a box be much wider than
// the line (the width follows the height); there the half-widths are cut to
// 2n + 16, which keeps the extended lines short.
Passes passes_for(const std::array<int, 3>& radii, int n) {
    Passes p{};
    for (std::size_t i = 0; i < 3; ++i) p.r[i] = std::min(radii[i], 2 * n + 16);
    p.extend1 = std::min(p.r[1] + p.r[2], p.r[0]);
    p.extend2 = std::min(p.r[2], p.r[0] + p.r[1]);
    return p;
}

// Whether a sum of a box of fixed-point values fits in 32 bits.
bool fits_int32(const Passes& p) { return *std::max_element(p.r.begin(), p.r.end()) < (1 << 14); }

// out[j] = the mean of in[clamp(j + offset + d)] over d in -r..r, for j in
// 0..n_out-1, with `in` holding n_in elements. An element is `width` values
// `step` apart in memory (a pixel's channels, or a strip of a row); each
// value has its own running sum in `sums`.
template <class Sum, class Out>
void box_line(const std::uint16_t* in, std::size_t step, int n_in, Out* out, std::size_t out_step, int n_out,
    long long offset, int r, std::size_t width, Sum* sums) {
    constexpr double out_scale = sizeof(Out) == 1 ? 1.0 / (1 << fraction_bits) : 1.0;
    using Scale = std::conditional_t<sizeof(Sum) == 4, float, double>;
    const auto scale = static_cast<Scale>(out_scale / (2.0 * r + 1.0));
    const auto element = [&](long long q) {
        return in + static_cast<std::size_t>(std::clamp<long long>(q, 0, n_in - 1)) * step;
    };

    // The window of j = 0: offset - r .. offset + r, clamped.
    const long long first = offset - r;
    const long long last = offset + r;
    const long long below = std::clamp<long long>(-first, 0, 2LL * r + 1);
    const long long above = std::clamp<long long>(last - (n_in - 1), 0, 2LL * r + 1);
    const std::uint16_t* low = element(0);
    const std::uint16_t* high = element(n_in - 1);
    for (std::size_t i = 0; i < width; ++i) {
        sums[i] = static_cast<Sum>(below) * low[i] + static_cast<Sum>(above) * high[i];
    }
    for (long long q = std::max(first, 0LL); q <= std::min(last, static_cast<long long>(n_in) - 1); ++q) {
        const std::uint16_t* e = element(q);
        for (std::size_t i = 0; i < width; ++i) sums[i] += e[i];
    }

    for (int j = 0; j < n_out; ++j) {
        Out* o = out + static_cast<std::size_t>(j) * out_step;
        const std::uint16_t* add = element(j + offset + r + 1);
        const std::uint16_t* sub = element(j + offset - r);
        for (std::size_t i = 0; i < width; ++i) {
            o[i] = static_cast<Out>(static_cast<Scale>(sums[i]) * scale + static_cast<Scale>(0.5));
            sums[i] += static_cast<Sum>(add[i]) - static_cast<Sum>(sub[i]);
        }
    }
}

template <class Sum>
void blur_rows(Image& image, std::vector<std::uint16_t>& across, const Passes& p) {
    const int n = image.width;
    const std::size_t row_values = image.stride();
    std::vector<std::uint16_t> line(row_values);
    std::vector<std::uint16_t> a(static_cast<std::size_t>(n + 2 * p.extend1) * channels);
    std::vector<std::uint16_t> b(static_cast<std::size_t>(n + 2 * p.extend2) * channels);
    Sum sums[channels];
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.pixels.data() + static_cast<std::size_t>(y) * row_values;
        for (std::size_t i = 0; i < row_values; ++i) line[i] = static_cast<std::uint16_t>(src[i] << fraction_bits);
        box_line<Sum>(line.data(), channels, n, a.data(), channels, n + 2 * p.extend1, -p.extend1, p.r[0], channels, sums);
        box_line<Sum>(a.data(), channels, n + 2 * p.extend1, b.data(), channels, n + 2 * p.extend2,
            p.extend1 - p.extend2, p.r[1], channels, sums);
        box_line<Sum>(b.data(), channels, n + 2 * p.extend2, across.data() + static_cast<std::size_t>(y) * row_values,
            channels, n, p.extend2, p.r[2], channels, sums);
    }
}

template <class Sum>
void blur_columns(const std::vector<std::uint16_t>& across, Image& image, const Passes& p) {
    const int n = image.height;
    const std::size_t row_values = image.stride();
    // 16 pixels a strip: the two strips of a 1080-row frame take about
    // 300 KiB.
    constexpr std::size_t strip = 16 * channels;
    std::vector<std::uint16_t> a(strip * static_cast<std::size_t>(n + 2 * p.extend1));
    std::vector<std::uint16_t> b(strip * static_cast<std::size_t>(n + 2 * p.extend2));
    std::vector<Sum> sums(strip);
    for (std::size_t x = 0; x < row_values; x += strip) {
        const std::size_t width = std::min(strip, row_values - x);
        box_line<Sum>(across.data() + x, row_values, n, a.data(), strip, n + 2 * p.extend1, -p.extend1, p.r[0], width,
            sums.data());
        box_line<Sum>(a.data(), strip, n + 2 * p.extend1, b.data(), strip, n + 2 * p.extend2, p.extend1 - p.extend2,
            p.r[1], width, sums.data());
        box_line<Sum>(b.data(), strip, n + 2 * p.extend2, image.pixels.data() + x, row_values, n, p.extend2, p.r[2],
            width, sums.data());
    }
}

} // namespace

double blur_sigma(int level, int height) {
    return 0.004 * std::clamp(level, 0, 10) * height;
}

void blur(Image& image, int level) {
    if (image.empty() || level <= 0) return;
    const std::array<int, 3> radii = box_radii(blur_sigma(level, image.height));
    if (radii[0] == 0 && radii[1] == 0 && radii[2] == 0) return;

    const Passes rows = passes_for(radii, image.width);
    const Passes columns = passes_for(radii, image.height);
    std::vector<std::uint16_t> across(image.stride() * static_cast<std::size_t>(image.height));
    if (fits_int32(rows)) {
        blur_rows<std::int32_t>(image, across, rows);
    } else {
        blur_rows<long long>(image, across, rows);
    }
    if (fits_int32(columns)) {
        blur_columns<std::int32_t>(across, image, columns);
    } else {
        blur_columns<long long>(across, image, columns);
    }
}

} // namespace zelcam::picture

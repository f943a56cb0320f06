// Scaling to cover: both axes share one scale factor, so a call either
// shrinks both (area averaging) or enlarges both (linear interpolation).
// The filter is separable: each axis gets a table of source taps per output
// index; rows are filtered across first, into float rows kept in a small
// ring, then down.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render.h"

namespace zelcam::picture {
namespace {

// For each output index: the first source index and the weights of the
// source indices from there on (they sum to 1).
struct AxisTaps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::size_t> offset; // into weights
    std::vector<float> weights;
    int max_count = 0;
};

// `source` pixels, of which the centred `extent` (<= source, in source
// pixels) is shown on `target` output pixels.
AxisTaps axis_taps(int source, double extent, int target) {
    AxisTaps taps;
    const auto n = static_cast<std::size_t>(target);
    taps.first.resize(n);
    taps.count.resize(n);
    taps.offset.resize(n);
    const double origin = (source - extent) / 2.0;
    const double step = extent / target; // source pixels per output pixel
    for (int i = 0; i < target; ++i) {
        const auto at = static_cast<std::size_t>(i);
        taps.offset[at] = taps.weights.size();
        if (step > 1.0) {
            // Area: each source pixel j spans [j, j + 1); its weight is the
            // part of the output pixel's span that it covers.
            const double a = origin + i * step;
            const double b = std::min(static_cast<double>(source), a + step);
            int j0 = std::clamp(static_cast<int>(std::floor(a)), 0, source - 1);
            int j1 = std::clamp(static_cast<int>(std::ceil(b)), j0 + 1, source); // past the last
            const auto covered = [&](int j) {
                return std::min(b, j + 1.0) - std::max(a, static_cast<double>(j));
            };
            // Rounding can leave slivers of a pixel at either end.
            while (j1 - j0 > 1 && covered(j0) <= 1e-9) ++j0;
            while (j1 - j0 > 1 && covered(j1 - 1) <= 1e-9) --j1;
            double total = 0;
            for (int j = j0; j < j1; ++j) total += std::max(0.0, covered(j));
            for (int j = j0; j < j1; ++j) {
                const double w = total > 0 ? std::max(0.0, covered(j)) / total : 1.0 / (j1 - j0);
                taps.weights.push_back(static_cast<float>(w));
            }
            taps.first[at] = j0;
            taps.count[at] = j1 - j0;
        } else {
            // Linear, between pixel centres; outside the outer centres the
            // edge pixel repeats.
            const double p = std::clamp(origin + (i + 0.5) * step - 0.5, 0.0, source - 1.0);
            const int j = std::min(static_cast<int>(p), source - 1);
            const double f = p - j;
            taps.first[at] = j;
            if (j + 1 < source && f > 1e-9) {
                taps.weights.push_back(static_cast<float>(1.0 - f));
                taps.weights.push_back(static_cast<float>(f));
                taps.count[at] = 2;
            } else {
                taps.weights.push_back(1.0f);
                taps.count[at] = 1;
            }
        }
        taps.max_count = std::max(taps.max_count, taps.count[at]);
    }
    return taps;
}

// One source row filtered across into `out` (4 floats a pixel).
void filter_row(const std::uint8_t* row, const AxisTaps& taps, float* out, int width) {
    for (int x = 0; x < width; ++x) {
        const auto at = static_cast<std::size_t>(x);
        const std::uint8_t* p = row + static_cast<std::size_t>(taps.first[at]) * 4;
        const float* w = taps.weights.data() + taps.offset[at];
        float c0 = 0, c1 = 0, c2 = 0, c3 = 0;
        for (int k = 0; k < taps.count[at]; ++k, p += 4) {
            c0 += w[k] * p[0];
            c1 += w[k] * p[1];
            c2 += w[k] * p[2];
            c3 += w[k] * p[3];
        }
        out[at * 4 + 0] = c0;
        out[at * 4 + 1] = c1;
        out[at * 4 + 2] = c2;
        out[at * 4 + 3] = c3;
    }
}

} // namespace

Image cover(const Image& picture, int width, int height) {
    Image out;
    if (width <= 0 || height <= 0) return out;
    out.width = width;
    out.height = height;
    const std::size_t values = static_cast<std::size_t>(width) * 4;
    out.pixels.assign(values * static_cast<std::size_t>(height), 0);
    if (picture.empty()) return out;

    // The axis whose whole length is shown keeps its exact extent, so that
    // an equal size copies and a crop on the other axis stays on whole
    // pixels when the difference is even.
    const double sw = picture.width;
    const double sh = picture.height;
    double extent_x = sw;
    double extent_y = sh;
    if (static_cast<double>(width) * sh >= static_cast<double>(height) * sw) {
        extent_y = height * sw / width;
    } else {
        extent_x = width * sh / height;
    }
    const AxisTaps across = axis_taps(picture.width, extent_x, width);
    const AxisTaps down = axis_taps(picture.height, extent_y, height);

    // Rows filtered across, by source row; output rows need consecutive
    // source rows in increasing order, so a ring of the largest count holds
    // all that one output row reads.
    const auto ring_rows = static_cast<std::size_t>(down.max_count);
    std::vector<float> ring(ring_rows * values);
    std::vector<int> ring_holds(ring_rows, -1);
    std::vector<float> sum(values);
    const std::size_t source_stride = picture.stride();

    for (int y = 0; y < height; ++y) {
        const auto at = static_cast<std::size_t>(y);
        const float* w = down.weights.data() + down.offset[at];
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int k = 0; k < down.count[at]; ++k) {
            const int source_row = down.first[at] + k;
            const std::size_t slot = static_cast<std::size_t>(source_row) % ring_rows;
            float* filtered = ring.data() + slot * values;
            if (ring_holds[slot] != source_row) {
                filter_row(picture.pixels.data() + static_cast<std::size_t>(source_row) * source_stride,
                    across, filtered, width);
                ring_holds[slot] = source_row;
            }
            const float weight = w[k];
            for (std::size_t i = 0; i < values; ++i) sum[i] += weight * filtered[i];
        }
        std::uint8_t* dst = out.pixels.data() + at * values;
        for (std::size_t i = 0; i < values; ++i) {
            const float v = std::clamp(sum[i] + 0.5f, 0.0f, 255.0f);
            dst[i] = static_cast<std::uint8_t>(v);
        }
    }
    return out;
}

} // namespace zelcam::picture

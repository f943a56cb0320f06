// Each vector path's kernels against the scalar ones on shapes that the
// model does not have but a register block's edges do: input channels that
// are not a whole number of registers (the NEON path takes them four at a
// time), rows whose pixels are not a whole number of blocks, one register of
// output channels where a block holds two, padding on every side, each
// activation. The paths differ only in the order and rounding of float
// additions, so every output value, the channels' padding included, must
// agree within the masks' own bound of 1e-4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cpu_features.h"
#include "kernels.h"
#include "reference_files.h"

namespace zelcam::segmentation {
namespace {

using segmentation_reference::path_name;

constexpr float tolerance = 1e-4f;

// The vector paths this build has; those the processor lacks are skipped.
std::vector<Path> vector_paths() {
#if defined(__aarch64__) || defined(_M_ARM64)
    return {Path::neon};
#else
    return {Path::sse2, Path::avx2};
#endif
}

const Kernels& kernels(Path path) {
    switch (path) {
#if defined(__aarch64__) || defined(_M_ARM64)
    case Path::neon: return neon_kernels();
#else
    case Path::sse2: return sse2_kernels();
    case Path::avx2: return avx2_kernels();
#endif
    default: return scalar_kernels();
    }
}

// Values in [-1, 1) from a fixed sequence; 0 where `real` says a channel is
// padding, as the network stores it.
std::vector<float> values(std::size_t count, std::uint32_t seed, int stride = 1, int real = 1) {
    std::vector<float> v(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const bool padding = static_cast<int>(i % static_cast<std::size_t>(stride)) >= real;
        v[i] = padding ? 0.0f : static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

float worst_difference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

enum class Kind { conv, depthwise, transpose };

struct ConvCase {
    const char* name;
    Kind kind;
    int in_h, in_w, in_c, out_c, kernel, stride;
    Activation activation;
};

void PrintTo(const ConvCase& c, std::ostream* os) { *os << c.name; }

// The arguments of one case, its buffers owned here; `out` as big as the
// output, written by run().
struct ConvRun {
    std::vector<float> in, weights, bias, out, scratch;
    ConvArgs a;

    explicit ConvRun(const ConvCase& c) {
        a.in_h = c.in_h;
        a.in_w = c.in_w;
        a.in_c = c.in_c;
        a.in_stride = c.in_c == 1 ? 1 : padded_channels(c.in_c);
        a.kernel_h = a.kernel_w = c.kernel;
        a.stride = c.stride;
        a.activation = c.activation;
        a.out_c = c.kind == Kind::depthwise ? c.in_c : c.out_c;
        a.out_stride = a.out_c == 1 ? 1 : padded_channels(a.out_c);
        std::size_t weight_count = 0, bias_count = static_cast<std::size_t>(a.out_stride);
        int bias_real = a.out_c;
        if (c.kind == Kind::transpose) {
            a.out_h = c.in_h * c.stride;
            a.out_w = c.in_w * c.stride;
            const int columns = padded_channels(c.kernel * c.kernel * a.out_c);
            weight_count = static_cast<std::size_t>(c.in_c) * static_cast<std::size_t>(columns);
            bias_count = static_cast<std::size_t>(columns);
            bias_real = c.kernel * c.kernel * a.out_c;
            scratch.resize(static_cast<std::size_t>(c.in_w) * static_cast<std::size_t>(columns));
            a.scratch = scratch.data();
            weights = values(weight_count, 2, columns, bias_real);
        } else {
            // SAME padding, the extra pixel at the bottom and right.
            a.out_h = (c.in_h + c.stride - 1) / c.stride;
            a.out_w = (c.in_w + c.stride - 1) / c.stride;
            a.pad_top = std::max((a.out_h - 1) * c.stride + c.kernel - c.in_h, 0) / 2;
            a.pad_left = std::max((a.out_w - 1) * c.stride + c.kernel - c.in_w, 0) / 2;
            const int taps = c.kernel * c.kernel;
            if (c.kind == Kind::depthwise) {
                weight_count = static_cast<std::size_t>(taps) * static_cast<std::size_t>(a.in_stride);
                weights = values(weight_count, 2, a.in_stride, c.in_c);
            } else {
                weight_count = static_cast<std::size_t>(taps) * static_cast<std::size_t>(c.in_c) *
                               static_cast<std::size_t>(a.out_stride);
                weights = values(weight_count, 2, a.out_stride, a.out_c);
            }
        }
        in = values(static_cast<std::size_t>(c.in_h) * static_cast<std::size_t>(c.in_w) *
                        static_cast<std::size_t>(a.in_stride),
                    1, a.in_stride, c.in_c);
        bias = values(bias_count, 3, static_cast<int>(bias_count), bias_real);
        out.assign(static_cast<std::size_t>(a.out_h) * static_cast<std::size_t>(a.out_w) *
                       static_cast<std::size_t>(a.out_stride),
                   -7.0f);
        a.in = in.data();
        a.weights = weights.data();
        a.bias = bias.data();
        a.out = out.data();
    }
};

std::vector<float> run(const ConvCase& c, const Kernels& k) {
    ConvRun r(c);
    switch (c.kind) {
    case Kind::conv: k.conv(r.a); break;
    case Kind::depthwise: k.depthwise(r.a); break;
    case Kind::transpose: k.transpose_conv(r.a); break;
    }
    return r.out;
}

class Convolutions : public testing::TestWithParam<ConvCase> {};

TEST_P(Convolutions, EachVectorPathMatchesTheScalarOne) {
    const ConvCase& c = GetParam();
    const auto expected = run(c, scalar_kernels());
    // Every value written, the padding channels with 0.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), -7.0f), 0);
    for (const Path path : vector_paths()) {
        if (!path_supported(path)) continue;
        EXPECT_LE(worst_difference(run(c, kernels(path)), expected), tolerance) << path_name(path);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Convolutions,
    testing::Values(
        // 1x1: 7 x 5 pixels leave a tail after blocks of 4, 6 or 9; 5 and 3
        // input channels leave some after groups of four; 4 output channels
        // fill one register of 8 but half a block of two.
        ConvCase{"pointwise_5_to_12", Kind::conv, 7, 5, 5, 12, 1, 1, Activation::hard_swish},
        ConvCase{"pointwise_20_to_4", Kind::conv, 7, 5, 20, 4, 1, 1, Activation::relu6},
        ConvCase{"pointwise_3_to_24", Kind::conv, 3, 11, 3, 24, 1, 1, Activation::none},
        ConvCase{"conv3x3_stride2_3_to_16", Kind::conv, 9, 23, 3, 16, 3, 2, Activation::hard_swish},
        ConvCase{"conv3x3_stride1_6_to_8", Kind::conv, 6, 13, 6, 8, 3, 1, Activation::relu},
        ConvCase{"depthwise3x3_stride1", Kind::depthwise, 5, 25, 12, 0, 3, 1, Activation::relu},
        ConvCase{"depthwise3x3_stride2", Kind::depthwise, 8, 27, 16, 0, 3, 2, Activation::hard_swish},
        ConvCase{"depthwise5x5_stride2", Kind::depthwise, 9, 26, 24, 0, 5, 2, Activation::none},
        ConvCase{"depthwise2x2_stride3", Kind::depthwise, 7, 10, 8, 0, 2, 3, Activation::relu6},
        ConvCase{"transpose2x2_to_3", Kind::transpose, 4, 11, 6, 3, 2, 2, Activation::none},
        ConvCase{"transpose2x2_to_1", Kind::transpose, 5, 7, 16, 1, 2, 2, Activation::none}),
    [](const auto& test) { return std::string(test.param.name); });

// The element-wise kernels, each activation: 3 x 7 pixels of 24 channels.
TEST(ElementWise, EachVectorPathMatchesTheScalarOne) {
    constexpr int pixels = 21, stride = 24, n = pixels * stride;
    const auto a = values(n, 4), b = values(n, 5), scale = values(stride, 6);
    // Logits far beyond the clamp and at it as well as near 0.
    auto logits = values(n, 7);
    for (int i = 0; i < n; ++i) logits[static_cast<std::size_t>(i)] *= i % 3 == 0 ? 300.0f : 10.0f;
    ResizeArgs r;
    r.in = a.data();
    r.in_h = 3;
    r.in_w = 7;
    r.out_h = 8;
    r.out_w = 5;
    r.stride = stride;
    const auto outputs = [&](const Kernels& k) {
        std::vector<std::pair<std::string, std::vector<float>>> out;
        // Scaled beyond relu6's and hard-swish's bends.
        auto wide = a;
        for (float& x : wide) x *= 8.0f;
        for (const Activation act : {Activation::none, Activation::relu, Activation::relu6, Activation::hard_swish}) {
            const std::string suffix = " activation " + std::to_string(static_cast<int>(act));
            std::vector<float> sum(n), scaled(n), activated(n);
            k.add(a.data(), b.data(), sum.data(), n, act);
            k.scale_channels(wide.data(), scale.data(), scaled.data(), pixels, stride, act);
            k.activate(wide.data(), activated.data(), n, act);
            out.push_back({"add" + suffix, sum});
            out.push_back({"scale_channels" + suffix, scaled});
            out.push_back({"activate" + suffix, activated});
        }
        std::vector<float> mean(stride), resized(static_cast<std::size_t>(r.out_h * r.out_w * stride)), logistic(n);
        k.mean(a.data(), mean.data(), pixels, stride);
        ResizeArgs args = r;
        args.out = resized.data();
        k.resize_bilinear(args);
        k.logistic(logits.data(), logistic.data(), n);
        out.push_back({"mean", mean});
        out.push_back({"resize_bilinear", resized});
        out.push_back({"logistic", logistic});
        return out;
    };
    const auto expected = outputs(scalar_kernels());
    for (const Path path : vector_paths()) {
        if (!path_supported(path)) continue;
        const auto got = outputs(kernels(path));
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_LE(worst_difference(got[i].second, expected[i].second), tolerance)
                << path_name(path) << " " << expected[i].first;
    }
}

}  // namespace
}  // namespace zelcam::segmentation

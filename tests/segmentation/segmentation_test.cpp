// The C++ inference against the numpy reference forward pass
// (make_reference.py), on every code path this processor has, for the
// embedded model and for the general 256x256 one (its own input size, so
// fitted both ways); the convention pitfalls that the comparison catches;
// and the mask on a photo of a person.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "half_float.h"
#include "reference_files.h"
#include "segmenter.h"

namespace zelcam::segmentation {
namespace {

using segmentation_reference::case_name;
using segmentation_reference::max_difference;
using segmentation_reference::path_name;
using segmentation_reference::PathCase;
using segmentation_reference::read_bytes;
using segmentation_reference::read_float_file;

constexpr int pixels = Segmenter::width * Segmenter::height;
// Per mask value, against the reference rounded to float32 after every
// operator as ours is (in float64 it differs from that by up to 2e-4 on the
// photo: float32 rounding alone).
constexpr float tolerance = 1e-4f;

std::vector<float> read_floats(const std::string& name, std::size_t count) {
    return read_float_file(std::string(ZELCAM_SEGMENTATION_REFERENCE) + "/" + name, count);
}

const std::vector<std::uint8_t>& model_bytes() {
    static const auto bytes = read_bytes(ZELCAM_SEGMENTATION_MODEL);
    return bytes;
}

std::vector<float> infer(Path path, const std::string& input) {
    const auto rgb = read_floats(input + ".rgb", pixels * 3);
    Segmenter segmenter(model_bytes().data(), model_bytes().size(), path);
    std::vector<float> mask(pixels);
    segmenter.run(rgb.data(), mask.data());
    return mask;
}

class ReferenceMatch : public testing::TestWithParam<PathCase> {};

TEST_P(ReferenceMatch, EveryMaskValueWithin1e4) {
    const auto [path, input] = GetParam();
    if (!path_supported(path)) GTEST_SKIP() << path_name(path) << " is not supported here";
    const auto mask = infer(path, input);
    const auto expected = read_floats(std::string(input) + ".mask", pixels);
    const float difference = max_difference(mask, expected);
    EXPECT_LE(difference, tolerance);
    std::printf("%s %s: largest difference %.3g\n", path_name(path), input, static_cast<double>(difference));
    // Not a constant mask: the inputs hold both person and background.
    const auto [low, high] = std::minmax_element(mask.begin(), mask.end());
    EXPECT_LT(*low, 0.1f);
    EXPECT_GT(*high, 0.9f);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReferenceMatch,
                         testing::Values(PathCase{Path::scalar, "astronaut"}, PathCase{Path::scalar, "moved"},
                                         PathCase{Path::sse2, "astronaut"}, PathCase{Path::sse2, "moved"},
                                         PathCase{Path::avx2, "astronaut"}, PathCase{Path::avx2, "moved"},
                                         PathCase{Path::neon, "astronaut"}, PathCase{Path::neon, "moved"}),
                         case_name);

// The general model: its input is 256x256, so the picture is fitted to it
// (Segmenter's Fit), and it pools with AVERAGE_POOL_2D where the embedded
// one has MEAN.
struct GeneralCase {
    Path path;
    const char* input;
    Fit fit;
};

const char* fit_name(Fit fit) { return fit == Fit::letterbox ? "letterbox" : "stretch"; }

void PrintTo(const GeneralCase& c, std::ostream* os) {
    *os << path_name(c.path) << " on " << c.input << ", " << fit_name(c.fit);
}

class GeneralModel : public testing::TestWithParam<GeneralCase> {};

// Its pools sum up to 128x128 pixels in float32 in another order than
// numpy's: the reference in float32 differs from the same in float64 by up to
// 5e-4 here, and ours from the float32 reference by up to 2.1e-4.
constexpr float general_tolerance = 3e-4f;

TEST_P(GeneralModel, EveryMaskValueWithin1e4) {
    const auto [path, input, fit] = GetParam();
    if (!path_supported(path)) GTEST_SKIP() << path_name(path) << " is not supported here";
    static const auto model = read_bytes(ZELCAM_SEGMENTATION_GENERAL_MODEL);
    Segmenter segmenter(model.data(), model.size(), path, fit);
    EXPECT_EQ(segmenter.model_width(), 256);
    EXPECT_EQ(segmenter.model_height(), 256);
    const auto rgb = read_floats(std::string("general/") + input + ".rgb", pixels * 3);
    std::vector<float> mask(pixels);
    // Twice: nothing of the first run may leak into the bars or the staging.
    segmenter.run(rgb.data(), mask.data());
    segmenter.run(rgb.data(), mask.data());
    const auto expected = read_floats(std::string("general/") + input + "." + fit_name(fit) + ".mask", pixels);
    const float difference = max_difference(mask, expected);
    EXPECT_LE(difference, general_tolerance);
    std::printf("%s %s %s: largest difference %.3g\n", path_name(path), input, fit_name(fit),
                static_cast<double>(difference));
    const auto [low, high] = std::minmax_element(mask.begin(), mask.end());
    EXPECT_LT(*low, 0.1f);
    EXPECT_GT(*high, 0.9f);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, GeneralModel,
    testing::Values(GeneralCase{Path::scalar, "astronaut", Fit::letterbox}, GeneralCase{Path::scalar, "moved", Fit::stretch},
                    GeneralCase{Path::sse2, "astronaut", Fit::stretch}, GeneralCase{Path::sse2, "moved", Fit::letterbox},
                    GeneralCase{Path::avx2, "astronaut", Fit::letterbox}, GeneralCase{Path::avx2, "moved", Fit::stretch},
                    GeneralCase{Path::avx2, "astronaut", Fit::stretch}, GeneralCase{Path::avx2, "moved", Fit::letterbox},
                    GeneralCase{Path::neon, "astronaut", Fit::letterbox}, GeneralCase{Path::neon, "moved", Fit::stretch},
                    GeneralCase{Path::neon, "astronaut", Fit::stretch}, GeneralCase{Path::neon, "moved", Fit::letterbox}),
    [](const auto& test) {
        return std::string(path_name(test.param.path)) + "_" + test.param.input + "_" + fit_name(test.param.fit);
    });

// The two fits differ (so each comparison above checks its own); the
// embedded model, whose input is the picture's size, ignores the fit.
TEST(GeneralModel, FitsDifferAndTheEmbeddedModelIgnoresThem) {
    const auto letterboxed = read_floats("general/astronaut.letterbox.mask", pixels);
    const auto stretched = read_floats("general/astronaut.stretch.mask", pixels);
    EXPECT_GT(max_difference(letterboxed, stretched), 0.1f);
    Segmenter landscape(model_bytes().data(), model_bytes().size(), Path::scalar, Fit::stretch);
    std::vector<float> mask(pixels);
    const auto rgb = read_floats("astronaut.rgb", pixels * 3);
    landscape.run(rgb.data(), mask.data());
    EXPECT_EQ(mask, infer(Path::scalar, "astronaut"));
}

// Buffers are reused within and across runs: a run after another picture's
// gives exactly what a fresh instance gives.
class RepeatedRuns : public testing::TestWithParam<Path> {};

TEST_P(RepeatedRuns, NothingCarriesOverFromTheRunBefore) {
    const Path path = GetParam();
    if (!path_supported(path)) GTEST_SKIP() << path_name(path) << " is not supported here";
    const auto astronaut = read_floats("astronaut.rgb", pixels * 3);
    const auto moved = read_floats("moved.rgb", pixels * 3);
    Segmenter segmenter(model_bytes().data(), model_bytes().size(), path);
    std::vector<float> first(pixels), second(pixels), again(pixels);
    segmenter.run(astronaut.data(), first.data());
    segmenter.run(moved.data(), second.data());
    segmenter.run(astronaut.data(), again.data());
    EXPECT_EQ(first, again);
    EXPECT_EQ(second, infer(path, "moved"));
}

INSTANTIATE_TEST_SUITE_P(Paths, RepeatedRuns, testing::Values(Path::scalar, Path::sse2, Path::avx2, Path::neon),
                         [](const auto& test) { return std::string(path_name(test.param)); });

// Each architecture runs its own vector path and the plain one, never the
// other's (whose instructions it lacks); the best is its vector path, and a
// segmenter refuses a path that is not supported.
TEST(CodePaths, EachArchitectureHasItsOwn) {
#if defined(__aarch64__) || defined(_M_ARM64)
    const Path vector = Path::neon;
    const Path others[] = {Path::sse2, Path::avx2};
#else
    const Path vector = path_supported(Path::avx2) ? Path::avx2 : Path::sse2;
    const Path others[] = {Path::neon};
#endif
    EXPECT_TRUE(path_supported(Path::scalar));
    EXPECT_TRUE(path_supported(vector));
    EXPECT_EQ(best_path(), vector);
    for (const Path other : others) {
        EXPECT_FALSE(path_supported(other)) << path_name(other);
        EXPECT_THROW(Segmenter(model_bytes().data(), model_bytes().size(), other), std::invalid_argument)
            << path_name(other);
    }
}

// Each convention done the wrong way in the reference moves the mask far
// beyond the tolerance, so the comparison above would catch it in ours.
class Pitfall : public testing::TestWithParam<const char*> {};

TEST_P(Pitfall, WrongConventionChangesTheMask) {
    static const auto ours = infer(best_path(), "astronaut");
    const auto wrong = read_floats(std::string("astronaut.") + GetParam() + ".mask", pixels);
    EXPECT_GT(max_difference(ours, wrong), 2 * tolerance);
}

INSTANTIATE_TEST_SUITE_P(Conventions, Pitfall,
                         testing::Values("padding_odd_first",       // SAME padding's odd pixel at the top/left
                                         "resize_asymmetric",       // resize without half-pixel centres
                                         "hard_sigmoid_slope",      // x * clip(0.2x + 0.5) for hard-swish
                                         "flush_half_subnormals",   // float16 subnormal weights as zero
                                         "exp_unclamped"),          // logistic's exp leaving the exponent range
                         [](const auto& test) { return std::string(test.param); });

// The photo centred in a grey 16:9 frame: the person kept, the room and the
// frame dropped. Boxes in mask pixels, [x0, x1) x [y0, y1).
struct Region {
    const char* name;
    int x0, y0, x1, y1;
    bool person;
};

void PrintTo(const Region& r, std::ostream* os) {
    *os << r.name << " [" << r.x0 << ", " << r.x1 << ") x [" << r.y0 << ", " << r.y1 << ")";
}

class Astronaut : public testing::TestWithParam<Region> {};

TEST_P(Astronaut, RegionIsPersonOrBackground) {
    static const auto mask = infer(best_path(), "astronaut");
    const Region r = GetParam();
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const float m = mask[static_cast<std::size_t>(y * Segmenter::width + x)];
            if (r.person)
                ASSERT_GT(m, 0.9f) << r.name << " at " << x << "," << y;
            else
                ASSERT_LT(m, 0.1f) << r.name << " at " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Regions, Astronaut,
                         testing::Values(Region{"face", 110, 15, 130, 35, true},
                                         Region{"suit", 85, 90, 125, 125, true},
                                         Region{"wall_beside_head", 145, 0, 158, 30, false},
                                         Region{"wall_top_right", 186, 0, 200, 12, false},
                                         Region{"wall_right_of_suit", 162, 70, 198, 92, false},
                                         Region{"frame_top_left", 0, 0, 40, 30, false},
                                         Region{"frame_top_right", 216, 0, 256, 30, false},
                                         Region{"frame_bottom_left", 0, 114, 40, 144, false},
                                         Region{"frame_bottom_right", 216, 114, 256, 144, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// float16 to float, including the subnormals that a careless widening
// flushes or misreads as normal numbers.
TEST(WidenHalf, ExactForEveryKind) {
    struct Case {
        std::uint16_t half;
        float value;
    };
    const Case cases[] = {
        {0x0000, 0.0f}, {0x8000, -0.0f}, {0x3C00, 1.0f}, {0xC000, -2.0f}, {0x7BFF, 65504.0f},
        {0x0400, 6.103515625e-05f},            // smallest normal
        {0x0001, 5.9604644775390625e-08f},     // smallest subnormal, 2^-24
        {0x03FF, 6.097555160522461e-05f},      // largest subnormal
        {0x8200, -3.0517578125e-05f},          // a negative subnormal
        {0x7C00, INFINITY}, {0xFC00, -INFINITY},
    };
    for (const auto& c : cases) {
        const float v = widen_half(c.half);
        EXPECT_EQ(v, c.value) << std::hex << c.half;
        EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << std::hex << c.half;
    }
    EXPECT_TRUE(std::isnan(widen_half(0x7E00)));
}

// A file that is not the model, or a damaged one, is refused, never read
// out of bounds.
TEST(ModelFile, DamagedFilesAreRefused) {
    const auto& good = model_bytes();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"cut to its header", std::vector<std::uint8_t>(good.begin(), good.begin() + 8)});
    cases.push_back({"cut in half", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)});
    auto wrong_id = good;
    wrong_id[4] = 'X';
    cases.push_back({"another identifier", wrong_id});
    auto far_root = good;
    far_root[3] = 0x7F;
    cases.push_back({"root offset past the end", far_root});
    for (const auto& c : cases)
        EXPECT_THROW(Segmenter(c.bytes.data(), c.bytes.size(), Path::scalar), ModelError) << c.what;
}

// Every few words of the file's tables (outside the weights) overwritten
// with values that an unchecked reader would follow out of the file or into
// huge sizes: each damaged file builds or is refused with ModelError, and
// (under the sanitizers) reads nothing out of bounds. Both models: the
// general one's pools and input size take other checks.
class DamagedTables : public testing::TestWithParam<const char*> {};

TEST_P(DamagedTables, AreRefusedOrRead) {
    const auto good = read_bytes(GetParam());
    const ModelInfo info = read_tflite_model(good.data(), good.size());
    std::vector<bool> weights(good.size(), false);
    for (const auto& t : info.tensors)
        if (t.data != nullptr)
            std::fill_n(weights.begin() + (t.data - good.data()), t.size, true);
    const std::uint32_t values[] = {0xFFFFFFF0u, 0x7FFFFFFFu, 0x00010000u, 0u, 1u};
    int damaged = 0, refused = 0;
    for (std::size_t at = 0; at + 4 <= good.size(); at += 4 * 13) {
        if (weights[at]) continue;
        auto bytes = good;
        const std::uint32_t value = values[(at / 52) % std::size(values)];
        std::memcpy(bytes.data() + at, &value, 4);
        ++damaged;
        try {
            Segmenter segmenter(bytes.data(), bytes.size(), Path::scalar);
        } catch (const ModelError&) {
            ++refused;
        }
    }
    std::printf("damaged %d refused %d\n", damaged, refused);
    EXPECT_GT(damaged, 500);
    EXPECT_GT(refused, damaged / 10);
}

INSTANTIATE_TEST_SUITE_P(Models, DamagedTables,
                         testing::Values(ZELCAM_SEGMENTATION_MODEL, ZELCAM_SEGMENTATION_GENERAL_MODEL),
                         [](const auto& test) { return test.index == 0 ? std::string("embedded") : std::string("general"); });

}  // namespace
}  // namespace zelcam::segmentation

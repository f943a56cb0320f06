// The person cut-out against reference mattes: each scene of make_scenes.py
// through the live frame as the camera makes it (model input, inference,
// compose), once over a black picture and once over a white one. Their
// difference is the alpha the camera applied, exactly: 1 - (white - black)
// / 255. Scored against the scene's matte: IoU at alpha 0.5, the mean alpha
// over hair, face and the background objects beside the person, the width of
// the soft band (0.1 < alpha < 0.9) per pixel of the matte's outline, and
// the flicker (mean change of alpha from frame to frame) of the still scene
// under a webcam's noise. Each scene's alpha is saved for make_scenes.py
// --pictures to turn into PNGs, and the figures are printed.
//
// The camera's own mask worker runs the same Segmenter on another thread
// and hands a frame the newest mask, which may be a frame old: here each
// frame gets its own, which is what a still scene gives there too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "live_frame.h"
#include "reference_files.h"
#include "segmenter.h"

namespace {

namespace pic = zelcam::picture;
namespace seg = zelcam::segmentation;
using segmentation_reference::read_bytes;

constexpr int width = 1280, height = 720;
constexpr std::size_t pixels = static_cast<std::size_t>(width) * height;

std::string scene_file(const std::string& scene, const char* suffix) {
    return std::string(ZELCAM_CUTOUT_SCENES) + "/" + scene + suffix;
}

std::vector<std::uint8_t> read_plane(const std::string& scene, const char* suffix, std::size_t size) {
    auto bytes = read_bytes(scene_file(scene, suffix));
    EXPECT_EQ(bytes.size(), size) << scene << suffix;
    bytes.resize(size);
    return bytes;
}

pic::Image solid(std::uint8_t level) {
    pic::Image image;
    image.width = 16;
    image.height = 9;
    image.pixels.assign(16 * 9 * 4, level);
    return image;
}

struct Scores {
    double iou = 0, hair = 0, face = 0, objects = 0, band = 0, flicker = 0;
};

// The frame (or plane of one-byte values) moved `by` pixels to the right,
// its first column repeated into the gap.
template <class T>
std::vector<T> moved(const std::vector<T>& plane, int channels, int by) {
    std::vector<T> out(plane.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto from = static_cast<std::size_t>(y * width + std::max(x - by, 0)) * static_cast<std::size_t>(channels);
            const auto to = static_cast<std::size_t>(y * width + x) * static_cast<std::size_t>(channels);
            std::copy_n(plane.begin() + static_cast<std::ptrdiff_t>(from), channels, out.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    return out;
}

// Scores one alpha frame (0..1, top-down) against the truth.
Scores score(const std::vector<float>& alpha, const std::vector<std::uint8_t>& truth, const std::vector<std::uint8_t>& regions) {
    Scores s;
    double both = 0, either = 0, soft = 0, outline = 0;
    double sum[4] = {}, count[4] = {};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
            if (truth[i] == 128) continue;
            const bool person = truth[i] == 255, kept = alpha[i] >= 0.5f;
            both += person && kept;
            either += person || kept;
            soft += alpha[i] > 0.1f && alpha[i] < 0.9f;
            sum[regions[i] & 3] += alpha[i];
            count[regions[i] & 3] += 1;
            if (person) {
                const bool edge = (x > 0 && truth[i - 1] == 0) || (x + 1 < width && truth[i + 1] == 0) ||
                    (y > 0 && truth[i - width] == 0) || (y + 1 < height && truth[i + width] == 0);
                outline += edge;
            }
        }
    }
    s.iou = both / std::max(either, 1.0);
    s.hair = sum[1] / std::max(count[1], 1.0);
    s.face = sum[2] / std::max(count[2], 1.0);
    s.objects = sum[3] / std::max(count[3], 1.0);
    s.band = soft / std::max(outline, 1.0);
    return s;
}

// A scene and what its alpha must reach: the goals in the README where the model
// gives the refinement a mask to work with, else (at a margin) what the
// camera reaches now, so that a change for the worse shows. The model loses
// the astronaut's head when she is far (a 72-pixel person in its input) and
// keeps the flag's white stripe behind her: no refinement of its mask takes
// those back. Before the refinement (a feathered mask upsampled) the soft
// bands measured 27, 43, 17 and 21 pixels.
struct Case {
    const char* scene;
    double iou, hair, face, objects, band;  // hair and face: -1 not checked
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.scene; }

const Case cases[] = {
    {"astronaut_desk", 0.82, 0.95, 0.98, 0.25, 9.0},
    {"astronaut_far", 0.60, -1, -1, 0.32, 17.0},
    {"cameraman_desk", 0.94, 0.95, 0.98, 0.06, 3.0},
    {"cameraman_far", 0.93, 0.95, 0.98, 0.08, 4.0},
};

class Cutout : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        const auto model = read_bytes(ZELCAM_SEGMENTATION_MODEL);
        segmenter = new seg::Segmenter(model.data(), model.size(), seg::best_path());
    }
    static void TearDownTestSuite() {
        delete segmenter;
        segmenter = nullptr;
    }

    // The alpha the camera applies to `frame`: compose over black and over
    // white, from one mask.
    // With `masked`, the mask is that frame's instead, as when the mask
    // worker is a frame behind; `with_input`: compose is told so.
    std::vector<float> applied_alpha(const pic::Image& frame, const pic::Image* masked = nullptr, bool with_input = false) {
        std::vector<float> rgb(static_cast<std::size_t>(pic::mask_width) * pic::mask_height * 3);
        std::vector<float> mask(static_cast<std::size_t>(pic::mask_width) * pic::mask_height);
        compositor.take(masked ? *masked : frame);
        compositor.model_input(rgb.data());
        segmenter->run(rgb.data(), mask.data());
        compositor.take(frame);
        const float* input = with_input ? rgb.data() : nullptr;
        compositor.set_background(&black, 0);
        compositor.compose(mask.data(), over_black.data(), input);
        compositor.set_background(&white, 0);
        compositor.compose(mask.data(), over_white.data(), input);
        std::vector<float> alpha(pixels);
        for (int y = 0; y < height; ++y) {
            // RGB32 rows are bottom-up.
            const std::size_t row = static_cast<std::size_t>(height - 1 - y) * width * 4;
            for (int x = 0; x < width; ++x) {
                const std::size_t at = row + static_cast<std::size_t>(x) * 4;
                double spread = 0;
                for (int c = 0; c < 3; ++c) spread += over_white[at + static_cast<std::size_t>(c)] - over_black[at + static_cast<std::size_t>(c)];
                alpha[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = static_cast<float>(1.0 - spread / (3 * 255.0));
            }
        }
        return alpha;
    }

    static seg::Segmenter* segmenter;
    const pic::FrameFormat format{pic::PixelFormat::rgb32, width, height};
    pic::LiveCompositor compositor{format};
    const pic::Image black = solid(0), white = solid(255);
    std::vector<std::uint8_t> over_black = std::vector<std::uint8_t>(pic::frame_bytes(format));
    std::vector<std::uint8_t> over_white = over_black;
};

seg::Segmenter* Cutout::segmenter = nullptr;

TEST_P(Cutout, FollowsThePersonAndHoldsStill) {
    const Case c = GetParam();
    const std::string scene = c.scene;
    pic::Image frame;
    frame.width = width;
    frame.height = height;
    frame.pixels = read_plane(scene, ".bgrx", pixels * 4);
    const auto truth = read_plane(scene, ".truth", pixels);
    const auto regions = read_plane(scene, ".regions", pixels);

    const std::vector<float> alpha = applied_alpha(frame);
    Scores s = score(alpha, truth, regions);
    {
        std::vector<std::uint8_t> bytes(pixels);
        for (std::size_t i = 0; i < pixels; ++i) bytes[i] = static_cast<std::uint8_t>(std::lround(alpha[i] * 255.0f));
        std::ofstream(scene_file(scene, ".alpha"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The same still scene again is the same alpha exactly; under a webcam's
    // noise (Gaussian, 2 levels, new each frame) it moves little.
    EXPECT_EQ(applied_alpha(frame), alpha);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    std::vector<float> previous;
    double change = 0;
    constexpr int frames = 6;
    for (int f = 0; f < frames; ++f) {
        pic::Image noisy = frame;
        for (auto& byte : noisy.pixels) byte = static_cast<std::uint8_t>(std::clamp(byte + std::lround(noise(random)), 0L, 255L));
        std::vector<float> now = applied_alpha(noisy);
        if (!previous.empty()) {
            for (std::size_t i = 0; i < pixels; ++i) change += std::fabs(now[i] - previous[i]);
        }
        previous.swap(now);
    }
    s.flicker = change / (static_cast<double>(pixels) * (frames - 1));

    // Moving: the scene panned by 16 pixels (about three mask pixels) since
    // the frame the mask came from. Told which frame that was, compose fits
    // the mask to that frame's colours and applies the fit to the frame
    // shown, whose colours have moved on; fitted to the frame shown, the old
    // mask contradicts its colours and the edge stays near the old one, as
    // the old frame's own alpha (a ghost) would.
    constexpr int pan = 16;
    pic::Image panned = frame;
    panned.pixels = moved(frame.pixels, 4, pan);
    const auto panned_truth = moved(truth, 1, pan), panned_regions = moved(regions, 1, pan);
    const double current = score(applied_alpha(panned), panned_truth, panned_regions).iou;
    const double told = score(applied_alpha(panned, &frame, true), panned_truth, panned_regions).iou;
    const double untold = score(applied_alpha(panned, &frame), panned_truth, panned_regions).iou;
    const double ghost = score(alpha, panned_truth, panned_regions).iou;

    std::printf("%-16s IoU %.3f  hair %.3f  face %.3f  objects %.3f  soft band %.2f px  flicker %.4f\n"
        "%-16s panned %d px: IoU %.3f; mask a frame behind %.3f, not told so %.3f; the old alpha %.3f\n",
        scene.c_str(), s.iou, s.hair, s.face, s.objects, s.band, s.flicker, "", pan, current, told, untold, ghost);
    EXPECT_GE(s.iou, c.iou);
    if (c.hair >= 0) EXPECT_GE(s.hair, c.hair);
    if (c.face >= 0) EXPECT_GE(s.face, c.face);
    EXPECT_LE(s.objects, c.objects);
    EXPECT_LE(s.band, c.band);
    EXPECT_LE(s.flicker, 0.005);
    // The frame shown is its own guide: panned, with its own mask, the scene
    // scores as before.
    EXPECT_GE(current, c.iou - 0.02);
    EXPECT_GE(told, c.iou - 0.03);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Cutout, ::testing::ValuesIn(cases), [](const auto& info) { return std::string(info.param.scene); });

} // namespace

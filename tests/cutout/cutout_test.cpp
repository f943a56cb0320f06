// The person cut-out against reference mattes: each scene of make_scenes.py
// through the live frame as the camera makes it (model input, inference,
// compose), scored as cutout_scoring.h says. Each scene's alpha is saved for
// make_scenes.py --pictures to turn into PNGs, and the figures are printed.
// The same scores for other models: bench/segmentation's model_compare.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "cutout_scoring.h"
#include "render.h"
#include "reference_files.h"
#include "segmenter.h"

namespace {

namespace pic = zelcam::picture;
namespace seg = zelcam::segmentation;
using cutout::pixels;
using cutout::score;
using segmentation_reference::read_bytes;

using Case = cutout::Thresholds;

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

    static seg::Segmenter* segmenter;
    cutout::AlphaProbe probe{*segmenter};
};

seg::Segmenter* Cutout::segmenter = nullptr;

TEST_P(Cutout, FollowsThePersonAndHoldsStill) {
    const Case c = GetParam();
    const std::string scene = c.scene;
    const cutout::Scene s0 = cutout::read_scene(ZELCAM_CUTOUT_SCENES, scene);
    const pic::Image& frame = s0.frame;

    // The model looking at the whole frame, as before the window, for the
    // figures beside it.
    cutout::AlphaProbe whole{*segmenter, false};
    const cutout::Scores before = score(whole.applied_alpha(frame), s0.truth, s0.regions);

    // The window placed from the first frames' masks, then kept.
    const std::vector<float> alpha = probe.settled(frame);
    cutout::Scores s = score(alpha, s0.truth, s0.regions);
    s.edge = cutout::edge_colour(probe.over_black(), probe.over_white(), alpha, frame, s0.truth);
    const pic::Window window = probe.window();
    {
        std::vector<std::uint8_t> bytes(pixels);
        for (std::size_t i = 0; i < pixels; ++i) bytes[i] = static_cast<std::uint8_t>(std::lround(alpha[i] * 255.0f));
        std::ofstream(cutout::scene_file(ZELCAM_CUTOUT_SCENES, scene, ".alpha"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The same still scene again is the same alpha exactly, from the same
    // window; under a webcam's noise it moves little, and so does the
    // window (a move counted per frame).
    EXPECT_EQ(probe.applied_alpha(frame), alpha);
    EXPECT_TRUE(probe.window() == window);
    s.flicker = probe.flicker(frame);
    const bool held = probe.window() == window;

    // The blurred room at the top level, with the person taken out of it.
    constexpr int top_level = 10;
    const auto band = cutout::near_person(s0.truth, 16);
    const auto room = cutout::room_blurred(frame, s0.truth, pic::blur_sigma(top_level, cutout::height));
    s.halo = cutout::halo(probe.over_blur(frame, top_level), room, alpha, band);

    // Moving: the scene panned 8 pixels a frame for 12 frames, each frame
    // composed with the mask of the frame before (as the camera's model,
    // beside the frames, gives it), told so; the window follows. The mean
    // IoU over the frames against the still scene's shows the edge's lag.
    constexpr int pan = 8, steps = 12;
    const auto pans = [&](cutout::AlphaProbe& p) {
        double iou = 0;
        pic::Image previous = frame;
        for (int k = 1; k <= steps; ++k) {
            pic::Image panned = frame;
            panned.pixels = cutout::moved(frame.pixels, 4, pan * k);
            const auto panned_truth = cutout::moved(s0.truth, 1, pan * k), panned_regions = cutout::moved(s0.regions, 1, pan * k);
            iou += score(p.applied_alpha(panned, &previous, true), panned_truth, panned_regions).iou;
            previous = panned;
        }
        return iou / steps;
    };
    const double moving = pans(probe), moving_whole = pans(whole);

    std::printf("%-16s IoU %.3f  hair %.3f  face %.3f  objects %.3f  soft band %.2f px  flicker %.4f  halo %.1f  edge %.1f\n"
        "%-16s whole frame: IoU %.3f  hair %.3f  face %.3f  objects %.3f  soft band %.2f px\n"
        "%-16s window %.0f,%.0f %.0fx%.0f%s; moving %d px a frame: IoU %.3f (whole frame %.3f)\n",
        scene.c_str(), s.iou, s.hair, s.face, s.objects, s.band, s.flicker, s.halo, s.edge, "", before.iou, before.hair,
        before.face, before.objects, before.band, "", window.left, window.top, window.width(), window.height(),
        held ? "" : ", moved under noise", pan, moving, moving_whole);
    EXPECT_EQ(cutout::misses(s, c), "");
    EXPECT_LE(s.flicker, 0.005);
    EXPECT_TRUE(held);
    EXPECT_GE(moving, std::min(c.iou - 0.04, moving_whole - 0.02));
}

INSTANTIATE_TEST_SUITE_P(Scenes, Cutout, ::testing::ValuesIn(cutout::thresholds), [](const auto& test) { return std::string(test.param.scene); });

} // namespace

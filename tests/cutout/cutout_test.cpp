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

    const std::vector<float> alpha = probe.applied_alpha(frame);
    cutout::Scores s = score(alpha, s0.truth, s0.regions);
    {
        std::vector<std::uint8_t> bytes(pixels);
        for (std::size_t i = 0; i < pixels; ++i) bytes[i] = static_cast<std::uint8_t>(std::lround(alpha[i] * 255.0f));
        std::ofstream(cutout::scene_file(ZELCAM_CUTOUT_SCENES, scene, ".alpha"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The same still scene again is the same alpha exactly; under a webcam's
    // noise it moves little.
    EXPECT_EQ(probe.applied_alpha(frame), alpha);
    s.flicker = probe.flicker(frame);

    // The blurred room at the top level, with the person taken out of it.
    constexpr int top_level = 10;
    const auto band = cutout::near_person(s0.truth, 16);
    const auto room = cutout::room_blurred(frame, s0.truth, pic::blur_sigma(top_level, cutout::height));
    s.halo = cutout::halo(probe.over_blur(frame, top_level), room, alpha, band);

    // Moving: the scene panned by 16 pixels (about three mask pixels) since
    // the frame the mask came from. Told which frame that was, compose fits
    // the mask to that frame's colours and applies the fit to the frame
    // shown, whose colours have moved on; fitted to the frame shown, the old
    // mask contradicts its colours and the edge stays near the old one, as
    // the old frame's own alpha (a ghost) would.
    constexpr int pan = 16;
    pic::Image panned = frame;
    panned.pixels = cutout::moved(frame.pixels, 4, pan);
    const auto panned_truth = cutout::moved(s0.truth, 1, pan), panned_regions = cutout::moved(s0.regions, 1, pan);
    const double current = score(probe.applied_alpha(panned), panned_truth, panned_regions).iou;
    const double told = score(probe.applied_alpha(panned, &frame, true), panned_truth, panned_regions).iou;
    const double untold = score(probe.applied_alpha(panned, &frame), panned_truth, panned_regions).iou;
    const double ghost = score(alpha, panned_truth, panned_regions).iou;

    std::printf("%-16s IoU %.3f  hair %.3f  face %.3f  objects %.3f  soft band %.2f px  flicker %.4f  halo %.1f\n"
        "%-16s panned %d px: IoU %.3f; mask a frame behind %.3f, not told so %.3f; the old alpha %.3f\n",
        scene.c_str(), s.iou, s.hair, s.face, s.objects, s.band, s.flicker, s.halo, "", pan, current, told, untold, ghost);
    EXPECT_EQ(cutout::misses(s, c), "");
    EXPECT_LE(s.flicker, 0.005);
    // The frame shown is its own guide: panned, with its own mask, the scene
    // scores as before.
    EXPECT_GE(current, c.iou - 0.02);
    EXPECT_GE(told, c.iou - 0.03);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Cutout, ::testing::ValuesIn(cutout::thresholds), [](const auto& info) { return std::string(info.param.scene); });

} // namespace

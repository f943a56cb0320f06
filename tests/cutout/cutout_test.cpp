// The person cut-out against reference mattes: each scene of make_scenes.py
// through the live frame as the camera makes it (model input, inference,
// compose), scored as cutout_scoring.h says. Each scene's alpha is saved for
// make_scenes.py --pictures to turn into PNGs, and the figures are printed.
// The same scores for other models: bench/segmentation's model_compare.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "cutout_scoring.h"
#include "reference_files.h"
#include "segmenter.h"

namespace {

namespace pic = zelcam::picture;
namespace seg = zelcam::segmentation;
using cutout::pixels;
using cutout::score;
using segmentation_reference::read_bytes;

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

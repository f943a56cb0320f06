// The segmentation models compared on the cut-out's scenes (not a test):
//   model_compare SCENES RUNS MODEL[:letterbox|:stretch]...
// SCENES is the folder make_scenes.py wrote (the cut-out test's fixture,
// build/native/tests/cutout/scenes). For each model and fit: every scene's
// scores as the cut-out test computes them (tests/cutout/cutout_scoring.h),
// then the median and fastest of RUNS inferences per code path on one
// scene's model input. A model whose input is 256x144 ignores the fit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "cutout_scoring.h"
#include "segmenter.h"

using namespace zelcam::segmentation;

namespace {

const char* const scenes[] = {"astronaut_desk", "astronaut_far", "cameraman_desk", "cameraman_far"};

struct Timing {
    double median = 0, fastest = 0;
};

Timing time_inference(Segmenter& segmenter, const std::vector<float>& rgb, int runs) {
    std::vector<float> mask(Segmenter::width * Segmenter::height);
    for (int i = 0; i < 10; ++i) segmenter.run(rgb.data(), mask.data());
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        segmenter.run(rgb.data(), mask.data());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front()};
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SCENES RUNS MODEL[:letterbox|:stretch]...\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int runs = std::max(std::atoi(argv[2]), 1);
    for (int m = 3; m < argc; ++m) {
        std::string path = argv[m];
        Fit fit = Fit::letterbox;
        const auto colon = path.rfind(':');
        if (colon != std::string::npos) {
            const std::string how = path.substr(colon + 1);
            if (how != "letterbox" && how != "stretch") {
                std::fprintf(stderr, "unknown fit %s\n", how.c_str());
                return 2;
            }
            fit = how == "stretch" ? Fit::stretch : Fit::letterbox;
            path.resize(colon);
        }
        std::ifstream file(path, std::ios::binary);
        const std::vector<std::uint8_t> model{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        Segmenter best(model.data(), model.size(), best_path(), fit);
        std::printf("%s (%dx%d%s)\n", path.c_str(), best.model_width(), best.model_height(),
                    best.model_height() == Segmenter::height ? "" : fit == Fit::stretch ? ", stretched" : ", letterboxed");
        cutout::AlphaProbe probe(best);
        for (const char* name : scenes) {
            const cutout::Scene scene = cutout::read_scene(folder, name);
            cutout::Scores s = cutout::score(probe.applied_alpha(scene.frame), scene.truth, scene.regions);
            s.flicker = probe.flicker(scene.frame);
            std::printf("  %-16s IoU %.3f  hair %.3f  face %.3f  objects %.3f  band %.1f px  flicker %.4f\n", name, s.iou,
                        s.hair, s.face, s.objects, s.band, s.flicker);
        }
        // The inference's time does not depend on the picture; one scene's
        // model input, as the camera makes it.
        zelcam::picture::LiveCompositor compositor({zelcam::picture::PixelFormat::rgb32, cutout::width, cutout::height});
        compositor.take(cutout::read_scene(folder, scenes[0]).frame);
        std::vector<float> rgb(Segmenter::width * Segmenter::height * 3);
        compositor.model_input(rgb.data());
        for (Path p : {Path::avx2, Path::sse2}) {
            if (!path_supported(p)) continue;
            Segmenter segmenter(model.data(), model.size(), p, fit);
            const Timing t = time_inference(segmenter, rgb, runs);
            std::printf("  %-8s median %.2f ms, fastest %.2f ms\n", p == Path::avx2 ? "AVX2" : "SSE2", t.median, t.fastest);
        }
    }
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "model_compare: %s\n", e.what());
    return 1;
}

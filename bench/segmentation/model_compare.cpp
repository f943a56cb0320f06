// The segmentation models compared on the cut-out's scenes (not a test):
//   model_compare SCENES RUNS CANDIDATE...
// A candidate is MODEL[:letterbox|:stretch] (a model whose input is 256x144
// ignores the fit), or several joined by '+', whose masks are averaged.
// SCENES is the folder make_scenes.py wrote (the cut-out test's fixture,
// build/native/tests/cutout/scenes). For each candidate: every scene's
// scores as the cut-out test computes them (tests/cutout/cutout_scoring.h),
// then the median and fastest of RUNS inferences per code path on one
// scene's model input (a joined candidate's models one after the other).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "cutout_scoring.h"
#include "segmenter.h"

using namespace zelcam::segmentation;

namespace {

const char* const scenes[] = {"astronaut_desk", "astronaut_far", "cameraman_desk", "cameraman_far"};
constexpr int mask_floats = Segmenter::width * Segmenter::height;

struct Part {
    std::vector<std::uint8_t> model;
    Fit fit = Fit::letterbox;
};

std::vector<Part> parse(const std::string& candidate) {
    std::vector<Part> parts;
    std::size_t start = 0;
    while (start <= candidate.size()) {
        const std::size_t end = std::min(candidate.find('+', start), candidate.size());
        std::string path = candidate.substr(start, end - start);
        Part part;
        const auto colon = path.rfind(':');
        if (colon != std::string::npos) {
            const std::string how = path.substr(colon + 1);
            if (how != "letterbox" && how != "stretch") throw std::runtime_error("unknown fit " + how);
            part.fit = how == "stretch" ? Fit::stretch : Fit::letterbox;
            path.resize(colon);
        }
        std::ifstream file(path, std::ios::binary);
        if (!file) throw std::runtime_error("cannot read " + path);
        part.model.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// One candidate's models on one code path: run() writes the mean of their masks.
class Candidate {
public:
    Candidate(const std::vector<Part>& parts, Path path) : one_(mask_floats) {
        for (const Part& p : parts) segmenters_.push_back(std::make_unique<Segmenter>(p.model.data(), p.model.size(), path, p.fit));
    }

    void run(const float* picture, float* mask) {
        segmenters_.front()->run(picture, mask);
        for (std::size_t k = 1; k < segmenters_.size(); ++k) {
            segmenters_[k]->run(picture, one_.data());
            for (int i = 0; i < mask_floats; ++i) mask[i] += one_[static_cast<std::size_t>(i)];
        }
        const float scale = 1.0f / static_cast<float>(segmenters_.size());
        for (int i = 0; i < mask_floats; ++i) mask[i] *= scale;
    }

    std::string describe() const {
        std::string text;
        for (const auto& s : segmenters_) {
            if (!text.empty()) text += " + ";
            text += std::to_string(s->model_width()) + "x" + std::to_string(s->model_height());
        }
        return text;
    }

private:
    std::vector<std::unique_ptr<Segmenter>> segmenters_;
    std::vector<float> one_;
};

struct Timing {
    double median = 0, fastest = 0;
};

Timing time_inference(Candidate& candidate, const std::vector<float>& rgb, int runs) {
    std::vector<float> mask(mask_floats);
    for (int i = 0; i < 10; ++i) candidate.run(rgb.data(), mask.data());
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        candidate.run(rgb.data(), mask.data());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front()};
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SCENES RUNS MODEL[:letterbox|:stretch][+MODEL...]...\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int runs = std::max(std::atoi(argv[2]), 1);
    for (int m = 3; m < argc; ++m) {
        const std::vector<Part> parts = parse(argv[m]);
        Candidate best(parts, best_path());
        std::printf("%s (%s)\n", argv[m], best.describe().c_str());
        cutout::AlphaProbe probe([&best](const float* picture, float* mask) { best.run(picture, mask); });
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
        std::vector<float> rgb(mask_floats * 3);
        compositor.model_input(rgb.data());
        for (Path p : {Path::avx2, Path::neon, Path::sse2}) {
            if (!path_supported(p)) continue;
            Candidate candidate(parts, p);
            const Timing t = time_inference(candidate, rgb, runs);
            std::printf("  %-8s median %.2f ms, fastest %.2f ms\n", p == Path::avx2 ? "AVX2" : p == Path::neon ? "NEON" : "SSE2", t.median, t.fastest);
        }
    }
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "model_compare: %s\n", e.what());
    return 1;
}

// Inference time per 256x144 input on one thread, for each code path this
// processor has, and the AVX2 figure as a fraction of the core's measured
// FMA peak.   segmentation_bench MODEL [RUNS]
// A model of another input size gets the picture letterboxed (segmenter.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "cpu_features.h"
#if defined(ZELCAM_BENCH_FMA_PEAK)
#include "fma_peak.h"
#endif
#include "segmenter.h"

using namespace zelcam::segmentation;

namespace {

// The landscape model's arithmetic per inference at its 256x144 input, as
// usually counted (a multiply-add is two operations). The general selfie
// model is the same graph at 256x256: its arithmetic grows with the pixels.
constexpr double flop_at_256x144 = 73e6;

const char* name(Path path) {
    switch (path) {
    case Path::avx2: return "AVX2/FMA";
    case Path::sse2: return "SSE2";
    case Path::neon: return "NEON";
    case Path::scalar: break;
    }
    return "scalar";
}

#if defined(ZELCAM_BENCH_FMA_PEAK)

// The best of five timed runs of the FMA chains, in FLOP per second.
double measure_fma_peak() {
    constexpr long rounds = 20'000'000;
    double best = 0.0;
    volatile float sink = 0.0f;
    for (int repeat = 0; repeat < 5; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        sink = sink + run_fma_chains(rounds);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(rounds) * fma_flop_per_round / took.count());
    }
    return best;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL [RUNS]\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> model{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const int runs = argc > 2 ? std::atoi(argv[2]) : 300;

    // A smooth picture with some detail; the time does not depend on it.
    std::vector<float> rgb(Segmenter::width * Segmenter::height * 3);
    for (int y = 0; y < Segmenter::height; ++y)
        for (int x = 0; x < Segmenter::width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[static_cast<std::size_t>((y * Segmenter::width + x) * 3 + c)] =
                    static_cast<float>((x * (c + 1) + y * 3 + (x * y) % 7) % 256) / 255.0f;
    std::vector<float> mask(Segmenter::width * Segmenter::height);

#if defined(ZELCAM_BENCH_FMA_PEAK)
    const double peak = path_supported(Path::avx2) ? measure_fma_peak() : 0.0;
#else
    const double peak = 0.0;
#endif
    if (peak > 0.0) std::printf("FMA peak, one thread: %.1f GFLOP/s\n", peak / 1e9);
    std::printf("%-9s %10s %10s %10s %9s\n", "path", "median ms", "min ms", "GFLOP/s", "of peak");
    for (Path path : {Path::avx2, Path::neon, Path::sse2, Path::scalar}) {
        if (!path_supported(path)) continue;
        Segmenter segmenter(model.data(), model.size(), path);
        const double flop_per_inference = flop_at_256x144 * segmenter.model_width() * segmenter.model_height() /
                                          (Segmenter::width * Segmenter::height);
        for (int i = 0; i < 20; ++i) segmenter.run(rgb.data(), mask.data());
        std::vector<double> times;
        const int n = path == Path::scalar ? std::max(runs / 10, 10) : runs;
        for (int i = 0; i < n; ++i) {
            const auto start = std::chrono::steady_clock::now();
            segmenter.run(rgb.data(), mask.data());
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        const double gflops = flop_per_inference / (median * 1e-3) / 1e9;
        std::printf("%-9s %10.2f %10.2f %10.1f", name(path), median, times.front(), gflops);
        if (peak > 0.0) std::printf(" %8.1f%%", 100.0 * gflops * 1e9 / peak);
        std::printf("\n");
    }
    return 0;
}

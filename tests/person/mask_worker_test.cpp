// The mask worker of the camera library, compiled into this program from the
// library's own sources with the model resource: its masks against the numpy
// reference (tests/segmentation/make_reference.py) on every code path this
// processor has (each mask saved as a PNG in masks/ of the working folder, to
// look at), submit() against the inference's time, two workers at once, and
// the end of a worker while it infers.
#include <gtest/gtest.h>

#include "cpu_features.h"
#include "mask_worker.h"
#include "reference_files.h"
#include "timing_attempts.h"
#include "wic_files.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using zelcam::segmentation::Path;
using zelcam::segmentation::path_supported;
using zelcam_camera::MaskWorker;
using segmentation_reference::case_name;
using segmentation_reference::max_difference;
using segmentation_reference::path_name;
using segmentation_reference::PathCase;
using segmentation_reference::read_float_file;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t pixels = 256 * 144;
constexpr float tolerance = 1e-4f;
// How long a test waits for a mask that should come within milliseconds.
constexpr auto mask_wait = std::chrono::seconds(10);

std::vector<float> read_floats(const std::string& name, std::size_t count) {
    return read_float_file("reference\\" + name, count);
}

const std::vector<float>& input(const std::string& name) {
    static const auto astronaut = read_floats("astronaut.rgb", pixels * 3);
    static const auto moved = read_floats("moved.rgb", pixels * 3);
    return name == "astronaut" ? astronaut : moved;
}

const std::vector<float>& reference_mask(const std::string& name) {
    static const auto astronaut = read_floats("astronaut.mask", pixels);
    static const auto moved = read_floats("moved.mask", pixels);
    return name == "astronaut" ? astronaut : moved;
}

// Waits for the worker's mask to be within the tolerance of `expected`;
// the last mask seen, or an empty one when none came.
std::vector<float> wait_for_mask(MaskWorker& worker, const std::vector<float>& expected) {
    std::vector<float> mask(pixels);
    bool any = false;
    const auto end = Clock::now() + mask_wait;
    while (Clock::now() < end) {
        if (worker.newest(mask.data())) {
            any = true;
            if (max_difference(mask, expected) <= tolerance) return mask;
        }
        Sleep(1);
    }
    return any ? mask : std::vector<float>{};
}

// The time from a first submit to the first mask: one inference and the
// model's load.
double first_mask_ms(MaskWorker& worker, const std::vector<float>& rgb) {
    std::vector<float> mask(pixels);
    const auto start = Clock::now();
    worker.submit(rgb.data());
    while (!worker.newest(mask.data())) {
        if (Clock::now() - start > mask_wait) return -1.0;
        std::this_thread::yield();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Saves a mask as a grey PNG in masks/.
void save_mask(const std::string& name, const std::vector<float>& mask) {
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        const auto grey = static_cast<std::uint8_t>(std::lround(std::clamp(mask[i], 0.0f, 1.0f) * 255.0f));
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = grey;
    }
    CreateDirectoryW(L"masks", nullptr);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool written = camera_host::write_png(L"masks\\" + std::wstring(name.begin(), name.end()) + L".png", 256,
                                                144, rgb);
    if (SUCCEEDED(com)) CoUninitialize();
    EXPECT_TRUE(written) << name;
}

class ReferenceMatch : public testing::TestWithParam<PathCase> {};

TEST_P(ReferenceMatch, MaskWithin1e4OfTheReference) {
    const PathCase c = GetParam();
    if (!path_supported(c.path)) GTEST_SKIP() << path_name(c.path) << " is not supported here";
    MaskWorker worker(c.path);
    worker.submit(input(c.input).data());
    const auto mask = wait_for_mask(worker, reference_mask(c.input));
    ASSERT_EQ(mask.size(), pixels) << "no mask came";
    EXPECT_LE(max_difference(mask, reference_mask(c.input)), tolerance);
    save_mask(std::string(c.input) + "-" + path_name(c.path), mask);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReferenceMatch,
                         testing::Values(PathCase{Path::sse2, "astronaut"}, PathCase{Path::sse2, "moved"},
                                         PathCase{Path::avx2, "astronaut"}, PathCase{Path::avx2, "moved"},
                                         PathCase{Path::neon, "astronaut"}, PathCase{Path::neon, "moved"}),
                         case_name);

TEST(MaskWorker, DefaultIsTheBestPath) {
    MaskWorker worker;
    worker.submit(input("astronaut").data());
    const auto mask = wait_for_mask(worker, reference_mask("astronaut"));
    ASSERT_EQ(mask.size(), pixels) << "no mask came";
    EXPECT_LE(max_difference(mask, reference_mask("astronaut")), tolerance);
}

TEST(MaskWorker, NoMaskBeforeTheFirstInput) {
    MaskWorker worker;
    std::vector<float> mask(pixels, 0.5f);
    EXPECT_FALSE(worker.newest(mask.data()));
    Sleep(200);
    EXPECT_FALSE(worker.newest(mask.data()));
    EXPECT_EQ(mask, std::vector<float>(pixels, 0.5f)) << "a refused call wrote the mask";
}

// The slowest path, so that inferences run while submit() is called: of
// thousands of calls, one that waited for an inference would take a large
// part of one; and the input submitted last is the one whose mask stays.
TEST(MaskWorker, SubmitNeverWaitsForAnInference) {
    const std::string problem = timing::within_attempts("submit", [] {
        MaskWorker worker(Path::scalar);
        const double inference_ms = first_mask_ms(worker, input("moved"));
        if (inference_ms < 0) return std::string("no first mask");
        double slowest_ms = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(inference_ms * 10) + 50);
        int calls = 0;
        while (Clock::now() < end) {
            const auto start = Clock::now();
            worker.submit(input(calls % 2 == 0 ? "moved" : "astronaut").data());
            slowest_ms = std::max(slowest_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            ++calls;
            Sleep(0);
        }
        worker.submit(input("astronaut").data());
        std::printf("inference %.1f ms; %d submits, the slowest %.3f ms\n", inference_ms, calls, slowest_ms);
        if (wait_for_mask(worker, reference_mask("astronaut")).empty()) return std::string("no mask at the end");
        std::vector<float> mask(pixels);
        worker.newest(mask.data());
        if (max_difference(mask, reference_mask("astronaut")) > tolerance) {
            return std::string("the last input's mask did not stay");
        }
        if (slowest_ms > inference_ms / 2) {
            return "a submit took " + std::to_string(slowest_ms) + " ms, an inference " + std::to_string(inference_ms);
        }
        return std::string();
    });
    EXPECT_EQ(problem, "");
}

// Inputs replaced faster than the worker infers: each mask handed out comes
// with the input it was made from, never the one submitted meanwhile; and
// the count goes up by one per inference, one per input that was waited for.
TEST(MaskWorker, EachMaskComesWithItsOwnInputAndIsCounted) {
    MaskWorker worker(Path::scalar);
    EXPECT_EQ(worker.inferences(), 0u);
    std::vector<float> mask(pixels), made_from(pixels * 3);
    for (std::uint64_t n = 1; n <= 3; ++n) {
        worker.submit(input(n % 2 == 0 ? "moved" : "astronaut").data());
        const auto end = Clock::now() + mask_wait;
        while (worker.inferences() < n && Clock::now() < end) Sleep(1);
        ASSERT_EQ(worker.inferences(), n);
    }
    int pairs = 0, mismatched = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(1500);
    for (int calls = 0; Clock::now() < end; ++calls) {
        worker.submit(input(calls % 2 == 0 ? "moved" : "astronaut").data());
        if (!worker.newest(mask.data(), made_from.data())) continue;
        const std::string name = made_from == input("moved") ? "moved" : "astronaut";
        if (name == "astronaut" && made_from != input("astronaut")) {
            ++mismatched; // neither input
            continue;
        }
        ++pairs;
        if (max_difference(mask, reference_mask(name)) > tolerance) ++mismatched;
        Sleep(0);
    }
    EXPECT_GT(pairs, 0);
    EXPECT_EQ(mismatched, 0);
    EXPECT_GT(worker.inferences(), 3u);
}

TEST(MaskWorker, TwoWorkersAtOnce) {
    MaskWorker first;
    MaskWorker second;
    for (int round = 0; round < 3; ++round) {
        const char* a = round % 2 == 0 ? "astronaut" : "moved";
        const char* b = round % 2 == 0 ? "moved" : "astronaut";
        first.submit(input(a).data());
        second.submit(input(b).data());
        const auto mask_a = wait_for_mask(first, reference_mask(a));
        const auto mask_b = wait_for_mask(second, reference_mask(b));
        ASSERT_EQ(mask_a.size(), pixels);
        ASSERT_EQ(mask_b.size(), pixels);
        EXPECT_LE(max_difference(mask_a, reference_mask(a)), tolerance) << "round " << round;
        EXPECT_LE(max_difference(mask_b, reference_mask(b)), tolerance) << "round " << round;
    }
}

// The worker ends at every moment of its first inference (the model's load
// included) and of later ones; the destructor waits for the inference under
// way, not much longer.
TEST(MaskWorker, EndsWhileItInfers) {
    double slowest_ms = 0;
    for (int delay_ms = 0; delay_ms <= 40; delay_ms += 4) {
        auto worker = std::make_unique<MaskWorker>(Path::scalar);
        worker->submit(input("astronaut").data());
        Sleep(static_cast<DWORD>(delay_ms));
        worker->submit(input("moved").data());
        const auto start = Clock::now();
        worker.reset();
        slowest_ms = std::max(slowest_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("the slowest end took %.1f ms\n", slowest_ms);
    // Far below the destructor's own bound (1 s), which a thread that did not
    // end would reach.
    EXPECT_LT(slowest_ms, 500.0);
}

} // namespace

// The whole live frame on one thread, from a YUY2 webcam frame to the
// output frame (I420, the same size): decode, take (cover), the model's
// input, inference (each code path the processor has), compose with the
// mask over the webcam's frame blurred at level 5 and over a picture.
// Every case takes its turn frame by frame. Each whole frame's median is
// printed beside the figure this benchmark gave before the live frame's
// blur, blend and conversion were reworked (the same build kind, natively
// or under Wine), and beside the goal. Natively, where OpenCV is there, it
// does the same blur and blend in the same turns: the frame shrunk as ours
// is (cv::resize INTER_AREA), cv::GaussianBlur at the same sigma, scaled
// back (INTER_LINEAR), the mask scaled to the frame (INTER_LINEAR) and the
// blend (cv::blendLinear), converted to I420 (cv::cvtColor); it has no
// counterpart of our mask's refinement, which compose includes. Then the
// refinement alone (guided_mask.h, its fit and every row's weights).
// Medians over the frames, each step's median and its share of their sum,
// and the fastest whole frame (the undisturbed time on a busy machine).
//     live_bench MODEL [FRAMES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#if defined(ZELCAM_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "cpu_features.h"
#include "guided_mask.h"
#include "live_frame.h"
#include "person_window.h"
#include "render.h"
#include "segmenter.h"

namespace pic = zelcam::picture;
namespace seg = zelcam::segmentation;

namespace {

using Clock = std::chrono::steady_clock;

const char* name(seg::Path path) {
    switch (path) {
    case seg::Path::avx2: return "AVX2/FMA";
    case seg::Path::sse2: return "SSE2";
    case seg::Path::neon: return "NEON";
    case seg::Path::scalar: break;
    }
    return "scalar";
}

// Something like a room with a person: smooth shading, edges, some texture.
pic::Image scene(int width, int height, int shift) {
    pic::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
            const int dx = x - width / 2 - shift;
            const int dy = y - height * 2 / 3;
            const bool body = dx * dx * 4 + dy * dy < height * height / 4 || (dx * dx + (y - height / 3) * (y - height / 3)) * 9 < height * height;
            const int texture = (x * 7 + y * 13) % 17;
            p[0] = static_cast<std::uint8_t>(body ? 90 + texture : 60 + x * 150 / width);
            p[1] = static_cast<std::uint8_t>(body ? 110 + texture : 80 + y * 120 / height);
            p[2] = static_cast<std::uint8_t>(body ? 170 + texture : 140 - texture);
            p[3] = 255;
        }
    }
    return image;
}

enum Step { decode_step, take_step, input_step, inference_step, compose_step, steps };
const char* const step_names[steps] = {"decode", "take", "model input", "inference", "compose"};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL [FRAMES]\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> model{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (model.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int frames = std::max(argc > 2 ? std::atoi(argv[2]) : 200, 1);
    std::printf("one thread, %d frames each; YUY2 webcam frame in, I420 out, the same size; medians in ms\n", frames);

    // The goals with AVX2 inference, and with SSE2 where there is one.
    struct Size {
        int width, height;
        double goal, sse2_goal;
    };
    const Size sizes[] = {{1280, 720, 5.0, 9.0}, {1920, 1080, 10.0, 0.0}};
    // The whole frame's median before, in the order of the runs below: each
    // size, AVX2 then SSE2 inference, blur level 5 then a picture.
#if defined(_WIN32)
    const double before[] = {6.36, 4.63, 7.47, 5.77, 12.39, 8.26, 13.38, 9.33};
#else
    const double before[] = {6.15, 4.61, 7.50, 5.89, 12.43, 8.29, 13.58, 9.53};
#endif
    std::vector<std::unique_ptr<seg::Segmenter>> segmenters;
    for (const seg::Path path : {seg::Path::avx2, seg::Path::neon, seg::Path::sse2}) {
        if (seg::path_supported(path)) segmenters.push_back(std::make_unique<seg::Segmenter>(model.data(), model.size(), path));
    }
    const pic::Image picture = scene(1600, 1200, -300);

    // Every size, path and background, each with its own buffers; they take
    // turns frame by frame, so that a change of the machine's load meets
    // them all alike.
    struct Run {
        const Size* size;
        seg::Segmenter* segmenter;
        bool with_picture;
        pic::FrameFormat webcam, out;
        std::vector<std::vector<std::uint8_t>> inputs;
        std::unique_ptr<pic::LiveCompositor> compositor;
        pic::Image decoded;
        std::vector<float> rgb, mask;
        // The window the model looks at, as the camera moves it.
        std::optional<pic::PersonWindow> person;
        pic::Window window;
        std::vector<std::uint8_t> frame;
        std::vector<double> times[steps];
        std::vector<double> totals;
#if defined(ZELCAM_BENCH_OPENCV)
        // The same blur and blend by OpenCV, for the first run of each size
        // with the blur.
        bool with_opencv = false;
        std::vector<double> opencv;
        // Its images, kept from frame to frame as ours are.
        cv::Mat small, blurred, background, camera_weight, background_weight, blended, yuv;
#endif
    };
    std::vector<Run> runs;
    for (const Size& size : sizes) {
        for (const auto& segmenter : segmenters) {
            for (const bool with_picture : {false, true}) {
                Run r;
                r.size = &size;
                r.segmenter = segmenter.get();
                r.with_picture = with_picture;
                r.webcam = {pic::PixelFormat::yuy2, size.width, size.height};
                r.out = {pic::PixelFormat::i420, size.width, size.height};
                // Two webcam frames, the person moved between them, taken in turn.
                for (const int shift : {0, size.width / 20}) {
                    r.inputs.emplace_back(pic::frame_bytes(r.webcam));
                    pic::convert(scene(size.width, size.height, shift), r.webcam, r.inputs.back().data());
                }
                r.compositor = std::make_unique<pic::LiveCompositor>(r.out);
                r.person.emplace(size.width, size.height);
                r.compositor->set_background(with_picture ? &picture : nullptr, 5);
                r.rgb.resize(static_cast<std::size_t>(pic::mask_width) * pic::mask_height * 3);
                r.mask.resize(static_cast<std::size_t>(pic::mask_width) * pic::mask_height);
                r.frame.resize(pic::frame_bytes(r.out));
#if defined(ZELCAM_BENCH_OPENCV)
                r.with_opencv = !with_picture && segmenter == segmenters.front();
#endif
                runs.push_back(std::move(r));
            }
        }
    }

#if defined(ZELCAM_BENCH_OPENCV)
    cv::setNumThreads(1);
    // The sizes our blur is made at: half, or at this level a quarter (as
    // live_frame.cpp chooses).
    const auto opencv_compose = [](Run& r) {
        const int w = r.size->width, h = r.size->height;
        const int shrink = pic::blur_sigma(5, h / 4) >= 3.0 ? 4 : 2;
        const cv::Mat camera(h, w, CV_8UC4, const_cast<std::uint8_t*>(r.decoded.pixels.data()));
        cv::resize(camera, r.small, cv::Size(w / shrink, h / shrink), 0, 0, cv::INTER_AREA);
        const double sigma = pic::blur_sigma(5, h / shrink);
        cv::GaussianBlur(r.small, r.blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        cv::resize(r.blurred, r.background, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        const cv::Mat small_mask(pic::mask_height, pic::mask_width, CV_32F, r.mask.data());
        cv::resize(small_mask, r.camera_weight, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        cv::subtract(cv::Scalar::all(1.0), r.camera_weight, r.background_weight);
        cv::blendLinear(camera, r.background, r.camera_weight, r.background_weight, r.blended);
        cv::cvtColor(r.blended, r.yuv, cv::COLOR_BGRA2YUV_I420);
    };
#endif

    const int warm_up = 10;
    for (int i = 0; i < warm_up + frames; ++i) {
        for (Run& r : runs) {
            Clock::time_point t[steps + 1];
            t[0] = Clock::now();
            pic::decode(r.webcam, r.inputs[static_cast<std::size_t>(i % 2)].data(), r.decoded);
            t[1] = Clock::now();
            r.compositor->take(r.decoded);
            t[2] = Clock::now();
            r.window = r.person->next();
            r.compositor->model_input(r.rgb.data(), r.window);
            t[3] = Clock::now();
            r.segmenter->run(r.rgb.data(), r.mask.data());
            r.person->found(r.mask.data(), r.window);
            t[4] = Clock::now();
            r.compositor->compose(r.mask.data(), r.frame.data(), nullptr, &r.window);
            t[5] = Clock::now();
            if (i < warm_up) continue;
            for (int s = 0; s < steps; ++s) r.times[s].push_back(ms(t[s + 1] - t[s]));
            r.totals.push_back(ms(t[steps] - t[0]));
#if defined(ZELCAM_BENCH_OPENCV)
            if (!r.with_opencv) continue;
            const Clock::time_point start = Clock::now();
            opencv_compose(r);
            r.opencv.push_back(ms(Clock::now() - start));
#endif
        }
    }

    for (std::size_t k = 0; k < runs.size(); ++k) {
        const Run& r = runs[k];
        double medians[steps];
        double sum = 0;
        for (int s = 0; s < steps; ++s) sum += medians[s] = median(r.times[s]);
        const double total = median(r.totals);
        const double fastest = *std::min_element(r.totals.begin(), r.totals.end());
        const double goal = r.segmenter->path() == seg::Path::avx2 ? r.size->goal : r.size->sse2_goal;
        std::printf("%dx%d %-8s %-15s whole frame %6.2f, fastest %6.2f, before %6.2f (%.2fx)", r.size->width,
            r.size->height, name(r.segmenter->path()), r.with_picture ? "over a picture" : "blur level 5", total, fastest,
            before[k], total / before[k]);
        if (goal > 0 && !r.with_picture) std::printf(", goal %.0f %s", goal, total <= goal ? "met" : "MISSED");
        std::printf(", window %.0f%% high:", 100.0 * r.window.height() / r.size->height);
        for (int s = 0; s < steps; ++s) std::printf("  %s %.2f (%.0f%%)", step_names[s], medians[s], 100.0 * medians[s] / sum);
        std::printf("\n");
#if defined(ZELCAM_BENCH_OPENCV)
        if (r.with_opencv) {
            const double opencv = median(r.opencv);
            std::printf("%dx%d compose at blur level 5 %.2f (mask refinement included), OpenCV's blur and blend %.2f: %.2fx\n",
                r.size->width, r.size->height, medians[compose_step], opencv, medians[compose_step] / opencv);
        }
#endif
    }

    for (const Size& size : sizes) {
        pic::Image frame = scene(size.width, size.height, 0);
        pic::Image small = pic::cover(frame, pic::mask_width, pic::mask_height);
        const Run& r = *std::find_if(runs.begin(), runs.end(), [&](const Run& run) { return run.size == &size; });
        pic::GuidedMask refine(size.width, size.height, pic::mask_width, pic::mask_height);
        std::vector<std::uint16_t> weights(static_cast<std::size_t>(size.width));
        std::vector<double> fit_times, row_times;
        for (int i = 0; i < warm_up + frames; ++i) {
            const Clock::time_point t0 = Clock::now();
            refine.fit(small, r.mask.data());
            const Clock::time_point t1 = Clock::now();
            for (int y = 0; y < size.height; ++y) {
                refine.row_weights(y, frame.pixels.data() + static_cast<std::size_t>(y) * frame.stride(), weights.data());
            }
            const Clock::time_point t2 = Clock::now();
            if (i < warm_up) continue;
            fit_times.push_back(ms(t1 - t0));
            row_times.push_back(ms(t2 - t1));
        }
        std::printf("%dx%d refinement of the mask (in compose): fit %.2f, weights of every row %.2f\n", size.width, size.height,
            median(fit_times), median(row_times));
    }
    return 0;
}

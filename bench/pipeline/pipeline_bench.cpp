// Times the picture pipeline against the libraries a reader would pick
// instead, all on one thread, on the same inputs:
//
//   render    cover + blur at level 10 + conversion to I420 of a 1920x1080
//             frame, from a 1920x1080 picture, a 4000x3000 photo-like
//             picture (shrunk) and a 640x480 one (enlarged), against OpenCV:
//             centre crop, cv::resize (INTER_AREA shrinking, INTER_LINEAR
//             enlarging), cv::GaussianBlur at the same sigma with repeated
//             edges, cv::cvtColor to I420;
//   stages    each of those steps alone, against its OpenCV step;
//   convert   our conversion of a 1920x1080 picture against libyuv's
//             ARGBToI420, ARGBToNV12 and ARGBToYUY2, and to RGB24 and RGB32;
//   copy      memcpy of a 1920x1080 I420 and RGB32 frame: what a frame costs
//             when nothing changed;
//   refine    the person mask's refinement (guided_mask.h: fit at 256x144,
//             blend weights of every row of a 1280x720 and a 1920x1080
//             frame) against the same guided filter in OpenCV: 13
//             cv::boxFilter at the mask's size, the 3x3 solve per pixel in
//             a loop (OpenCV has no batched one), cv::resize of the four
//             coefficients to the frame (INTER_LINEAR), and their linear
//             form over the frame in float (multiply, cv::transform,
//             convertTo).
//
// Each comparison runs its contenders alternately, one of each per round,
// so that a drift of the machine's load meets both alike. Figures are
// medians over the rounds of the thread's CPU time (what one thread's work
// costs, also on a machine shared with other work), with the wall-clock
// medians beside them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <libyuv/convert_from_argb.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "guided_mask.h"
#include "live_frame.h"
#include "render.h"

namespace pic = zelcam::picture;

namespace {

constexpr int frame_width = 1920;
constexpr int frame_height = 1080;
constexpr int level = 10;

// Something like a photograph: smooth shading, a few hard edges and a
// little noise, so that neither the scaling nor the blur sees a trivial
// picture.
pic::Image photo_like(int width, int height) {
    pic::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::mt19937 random(1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            const double v = static_cast<double>(y) / height;
            const bool disc = (u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.04;
            const int noise = static_cast<int>(random() % 17) - 8;
            const double b = disc ? 40 : 200 * v + 30 * std::sin(20 * u);
            const double g = disc ? 180 : 120 + 80 * std::sin(6 * u + 3 * v);
            const double r = (x / 97 + y / 89) % 2 ? 210 * u : 60;
            std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
            p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(b) + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(g) + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(r) + noise, 0, 255));
            p[3] = 255;
        }
    }
    return image;
}

cv::Mat as_mat(const pic::Image& image) {
    return cv::Mat(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.pixels.data()));
}

// OpenCV's cover: the centred crop of the frame's aspect, then resize.
void opencv_cover(const cv::Mat& picture, cv::Mat& out) {
    const double scale = std::max(static_cast<double>(frame_width) / picture.cols,
        static_cast<double>(frame_height) / picture.rows);
    const int w = std::min(picture.cols, static_cast<int>(std::lround(frame_width / scale)));
    const int h = std::min(picture.rows, static_cast<int>(std::lround(frame_height / scale)));
    const cv::Mat crop = picture(cv::Rect((picture.cols - w) / 2, (picture.rows - h) / 2, w, h));
    if (w == frame_width && h == frame_height) {
        crop.copyTo(out);
    } else {
        cv::resize(crop, out, cv::Size(frame_width, frame_height), 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    }
}

// The mask's refinement with OpenCV's operations, weights 0..256 as
// CV_16U: the same windows (radius 2), eps and contrast as GuideSettings.
void opencv_refine(const cv::Mat& small, const cv::Mat& mask, const cv::Mat& frame, cv::Mat& weights) {
    const pic::GuideSettings settings;
    const int r = settings.radius;
    const auto box = [&](const cv::Mat& in) {
        cv::Mat out;
        cv::boxFilter(in, out, CV_32F, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
        return out;
    };
    cv::Mat colour;
    small.convertTo(colour, CV_32FC4, 1.0 / 255);
    std::vector<cv::Mat> c;
    cv::split(colour, c);
    cv::Mat m[3], mp = box(mask), mip[3], mii[3][3];
    for (int i = 0; i < 3; ++i) {
        m[i] = box(c[static_cast<std::size_t>(i)]);
        mip[i] = box(c[static_cast<std::size_t>(i)].mul(mask));
        for (int j = i; j < 3; ++j) mii[i][j] = box(c[static_cast<std::size_t>(i)].mul(c[static_cast<std::size_t>(j)]));
    }
    cv::Mat ab(small.rows, small.cols, CV_32FC4);
    const float k = settings.contrast;
    for (int y = 0; y < small.rows; ++y) {
        for (int x = 0; x < small.cols; ++x) {
            const auto at = [&](const cv::Mat& a) { return a.at<float>(y, x); };
            const cv::Vec3f mean(at(m[0]), at(m[1]), at(m[2]));
            cv::Matx33f sigma;
            cv::Vec3f cov;
            for (int i = 0; i < 3; ++i) {
                cov[i] = at(mip[i]) - mean[i] * at(mp);
                for (int j = i; j < 3; ++j) sigma(i, j) = sigma(j, i) = at(mii[i][j]) - mean[i] * mean[j] + (i == j ? settings.eps : 0.0f);
            }
            const cv::Vec3f a = sigma.solve(cov, cv::DECOMP_CHOLESKY);
            const float b = at(mp) - a.dot(mean);
            ab.at<cv::Vec4f>(y, x) = cv::Vec4f(a[0], a[1], a[2], b);
        }
    }
    cv::Mat coefficients = box(ab), wide, pixels, q;
    cv::resize(coefficients, wide, frame.size(), 0, 0, cv::INTER_LINEAR);
    // The frame's colours in [0, 1], its fourth channel 1 for b.
    frame.convertTo(pixels, CV_32FC4, 1.0 / 255);
    cv::Mat ones(frame.size(), CV_32F, cv::Scalar(1));
    const int to_fourth[] = {0, 3};
    cv::mixChannels(&ones, 1, &pixels, 1, to_fourth, 1);
    cv::transform(wide.mul(pixels), q, cv::Matx14f(1, 1, 1, 1));
    q.convertTo(weights, CV_16U, 256.0 * k, 256.0 * (0.5 - 0.5 * k) + 0.5);
    cv::min(weights, 256, weights);
}

void opencv_blur(cv::Mat& image) {
    const double sigma = pic::blur_sigma(level, frame_height);
    cv::GaussianBlur(image, image, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
}

struct Time {
    double cpu, wall; // milliseconds
};

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

Time measure(const std::function<void()>& work) {
    const double cpu = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return {thread_cpu_ms() - cpu, wall};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int rounds = 30;

// Our work against a peer's, alternating; prints both medians and the ratio.
void compare(const std::string& name, const std::function<void()>& ours, const std::string& peer_name,
    const std::function<void()>& peer) {
    ours();
    peer();
    std::vector<Time> a;
    std::vector<Time> b;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2) {
            a.push_back(measure(ours));
            b.push_back(measure(peer));
        } else {
            b.push_back(measure(peer));
            a.push_back(measure(ours));
        }
    }
    const auto cpu = [](const std::vector<Time>& t) {
        std::vector<double> v;
        for (const Time& x : t) v.push_back(x.cpu);
        return median(v);
    };
    const auto wall = [](const std::vector<Time>& t) {
        std::vector<double> v;
        for (const Time& x : t) v.push_back(x.wall);
        return median(v);
    };
    std::printf("%-34s %8.3f ms  %-26s %8.3f ms  ratio %.3f   (wall %.3f / %.3f ms)\n", name.c_str(), cpu(a),
        peer_name.c_str(), cpu(b), cpu(a) / cpu(b), wall(a), wall(b));
}

void alone(const std::string& name, const std::function<void()>& work) {
    work();
    std::vector<double> cpu;
    std::vector<double> wall;
    for (int i = 0; i < rounds; ++i) {
        const Time t = measure(work);
        cpu.push_back(t.cpu);
        wall.push_back(t.wall);
    }
    std::printf("%-34s %8.3f ms   (wall %.3f ms)\n", name.c_str(), median(cpu), median(wall));
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    cv::setNumThreads(1);
    std::printf("one thread, %d rounds, medians; frame %dx%d, blur level %d (sigma %.1f pixels)\n", rounds,
        frame_width, frame_height, level, pic::blur_sigma(level, frame_height));

    const pic::FrameFormat i420{pic::PixelFormat::i420, frame_width, frame_height};
    std::vector<std::uint8_t> frame(pic::frame_bytes(i420));
    std::vector<std::uint8_t> frame2(pic::frame_bytes(i420));
    const int cw = (frame_width + 1) / 2;
    const int ch = (frame_height + 1) / 2;

    std::printf("\nrender (cover + blur + I420)\n");
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{4000, 3000}, std::pair{640, 480}}) {
        const pic::Image picture = photo_like(w, h);
        const cv::Mat mat = as_mat(picture);
        cv::Mat covered;
        cv::Mat yuv;
        compare("ours, from " + std::to_string(w) + "x" + std::to_string(h),
            [&] { pic::render_frame(picture, level, i420, frame.data()); }, "OpenCV", [&] {
                opencv_cover(mat, covered);
                opencv_blur(covered);
                cv::cvtColor(covered, yuv, cv::COLOR_BGRA2YUV_I420);
            });
    }

    std::printf("\nstages\n");
    const pic::Image large = photo_like(4000, 3000);
    const pic::Image small = photo_like(640, 480);
    const pic::Image full = photo_like(frame_width, frame_height);
    {
        const cv::Mat mat = as_mat(large);
        cv::Mat out;
        compare("cover 4000x3000 to 1920x1080", [&] { pic::cover(large, frame_width, frame_height); },
            "crop + resize INTER_AREA", [&] { opencv_cover(mat, out); });
    }
    {
        const cv::Mat mat = as_mat(small);
        cv::Mat out;
        compare("cover 640x480 to 1920x1080", [&] { pic::cover(small, frame_width, frame_height); },
            "crop + resize INTER_LINEAR", [&] { opencv_cover(mat, out); });
    }
    {
        pic::Image image = full;
        cv::Mat mat = as_mat(full).clone();
        compare("blur level 10 at 1920x1080", [&] { pic::blur(image, level); }, "GaussianBlur",
            [&] { opencv_blur(mat); });
    }
    {
        const cv::Mat mat = as_mat(full);
        cv::Mat out;
        compare("convert to I420", [&] { pic::convert(full, i420, frame.data()); }, "cvtColor BGRA2YUV_I420",
            [&] { cv::cvtColor(mat, out, cv::COLOR_BGRA2YUV_I420); });
    }

    std::printf("\nconvert 1920x1080\n");
    const int stride = static_cast<int>(full.stride());
    std::uint8_t* y = frame2.data();
    std::uint8_t* u = y + frame_width * frame_height;
    std::uint8_t* v = u + cw * ch;
    compare("ours I420", [&] { pic::convert(full, i420, frame.data()); }, "libyuv ARGBToI420",
        [&] { libyuv::ARGBToI420(full.pixels.data(), stride, y, frame_width, u, cw, v, cw, frame_width, frame_height); });
    const pic::FrameFormat nv12{pic::PixelFormat::nv12, frame_width, frame_height};
    compare("ours NV12", [&] { pic::convert(full, nv12, frame.data()); }, "libyuv ARGBToNV12",
        [&] { libyuv::ARGBToNV12(full.pixels.data(), stride, y, frame_width, u, 2 * cw, frame_width, frame_height); });
    const pic::FrameFormat yuy2{pic::PixelFormat::yuy2, frame_width, frame_height};
    std::vector<std::uint8_t> packed(pic::frame_bytes(yuy2));
    std::vector<std::uint8_t> packed2(pic::frame_bytes(yuy2));
    compare("ours YUY2", [&] { pic::convert(full, yuy2, packed.data()); }, "libyuv ARGBToYUY2",
        [&] { libyuv::ARGBToYUY2(full.pixels.data(), stride, packed2.data(), 4 * cw, frame_width, frame_height); });
    const pic::FrameFormat rgb32{pic::PixelFormat::rgb32, frame_width, frame_height};
    std::vector<std::uint8_t> rgb(pic::frame_bytes(rgb32));
    std::vector<std::uint8_t> rgb2(pic::frame_bytes(rgb32));
    alone("ours RGB24", [&] { pic::convert(full, {pic::PixelFormat::rgb24, frame_width, frame_height}, rgb.data()); });
    alone("ours RGB32", [&] { pic::convert(full, rgb32, rgb.data()); });

    std::printf("\nrefine the person mask\n");
    for (const auto& size : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        const int w = size.first, h = size.second;
        const pic::Image frame_image = photo_like(w, h);
        const pic::Image small_image = pic::cover(frame_image, pic::mask_width, pic::mask_height);
        std::vector<float> mask(static_cast<std::size_t>(pic::mask_width) * pic::mask_height);
        for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = (i % pic::mask_width) * 3 + i / pic::mask_width < 500 ? 0.9f : 0.1f;
        pic::GuidedMask refine(w, h, pic::mask_width, pic::mask_height);
        std::vector<std::uint16_t> row(static_cast<std::size_t>(w));
        const cv::Mat frame_mat = as_mat(frame_image), small_mat = as_mat(small_image);
        const cv::Mat mask_mat(pic::mask_height, pic::mask_width, CV_32F, mask.data());
        cv::Mat weights;
        compare("ours " + std::to_string(w) + "x" + std::to_string(h), [&] {
            refine.fit(small_image, mask.data());
            for (int yy = 0; yy < h; ++yy) refine.row_weights(yy, frame_image.pixels.data() + static_cast<std::size_t>(yy) * frame_image.stride(), row.data());
        }, "OpenCV", [&] { opencv_refine(small_mat, mask_mat, frame_mat, weights); });
    }

    std::printf("\ncopy of a prepared frame\n");
    alone("memcpy I420 (" + std::to_string(frame.size()) + " bytes)",
        [&] { std::memcpy(frame2.data(), frame.data(), frame.size()); });
    alone("memcpy RGB32 (" + std::to_string(rgb.size()) + " bytes)",
        [&] { std::memcpy(rgb2.data(), rgb.data(), rgb.size()); });
    return 0;
}

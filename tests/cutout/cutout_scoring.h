// Scoring the person cut-out against the reference mattes of make_scenes.py,
// shared by the cut-out test and the model comparison (bench/segmentation):
// reading a scene, the alpha the camera applies to a frame (composed over
// black and over white from one mask: 1 - (white - black) / 255), and its
// scores against the matte: IoU at alpha 0.5, the mean alpha over hair,
// face and the background objects beside the person, the width of the soft
// band (0.1 < alpha < 0.9) per pixel of the matte's outline, and the flicker
// (mean change of alpha from frame to frame) of the still scene under a
// webcam's noise. All at 1280x720.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "live_frame.h"
#include "person_window.h"
#include "segmenter.h"

namespace cutout {

namespace pic = zelcam::picture;
namespace seg = zelcam::segmentation;

constexpr int width = 1280, height = 720;
constexpr std::size_t pixels = static_cast<std::size_t>(width) * height;

// `folder`/`scene``suffix`: the files make_scenes.py writes.
inline std::string scene_file(const std::string& folder, const std::string& scene, const char* suffix) {
    return folder + "/" + scene + suffix;
}

// A plane of exactly `size` bytes; throws std::runtime_error for a file
// that is missing or of another size.
inline std::vector<std::uint8_t> read_plane(const std::string& folder, const std::string& scene, const char* suffix,
                                            std::size_t size) {
    const std::string path = scene_file(folder, scene, suffix);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() != size) throw std::runtime_error(path + ": not " + std::to_string(size) + " bytes");
    return bytes;
}

struct Scene {
    pic::Image frame;                    // 1280x720 BGRX, top-down
    std::vector<std::uint8_t> truth;     // 255 person, 0 background, 128 not scored
    std::vector<std::uint8_t> regions;   // 1 hair, 2 face, 3 background objects
};

inline Scene read_scene(const std::string& folder, const std::string& scene) {
    Scene s;
    s.frame.width = width;
    s.frame.height = height;
    s.frame.pixels = read_plane(folder, scene, ".bgrx", pixels * 4);
    s.truth = read_plane(folder, scene, ".truth", pixels);
    s.regions = read_plane(folder, scene, ".regions", pixels);
    return s;
}

struct Scores {
    double iou = 0, hair = 0, face = 0, objects = 0, band = 0, flicker = 0;
    double halo = 0;  // see halo()
    double edge = 0;  // see edge_colour()
};

// A scene and what its alpha must reach, natively and through the camera
// under Wine alike: the goals in the README where the model gives the
// refinement a mask to work with, else (at a margin) what the camera reaches
// now, so that a change for the worse shows. The model keeps the flag's
// white stripe behind the astronaut: no refinement of its mask takes that
// back. Looking at the whole frame, it lost the astronaut's head when she is
// far (IoU 0.648, hair 0.001, face 0.38, a band of 15 pixels); the window
// around her gives it back. With two people it loses one once it looks
// closer, so there the whole frame is kept (person_window.h). Before the
// refinement (a feathered mask upsampled) the soft bands measured 27, 43, 17
// and 21 pixels (desk and far).
struct Thresholds {
    const char* scene;
    double iou, hair, face, objects, band;  // hair and face: -1 not checked
    // The person's colour left in the blurred room beside them (halo()),
    // levels; with the person's colours blurred in, 23 to 33.
    double halo;
};

inline void PrintTo(const Thresholds& t, std::ostream* os) { *os << t.scene; }

inline constexpr Thresholds thresholds[] = {
    {"astronaut_desk", 0.82, 0.95, 0.98, 0.25, 9.0, 14.0},
    {"astronaut_far", 0.77, 0.90, 0.98, 0.32, 5.0, 10.0},
    {"astronaut_half", 0.76, 0.95, 0.98, 0.33, 7.0, 7.0},
    {"astronaut_third", 0.75, 0.95, 0.98, 0.33, 4.0, 10.0},
    {"cameraman_desk", 0.94, 0.95, 0.98, 0.06, 3.0, 4.0},
    {"cameraman_far", 0.94, 0.95, 0.98, 0.05, 2.0, 4.0},
    {"cameraman_half", 0.95, 0.95, 0.98, 0.05, 2.0, 5.0},
    {"cameraman_third", 0.93, 0.95, 0.98, 0.05, 3.0, 6.0},
    {"two_half", 0.59, 0.70, 0.98, 0.18, 15.0, 20.0},
};

// The figures of `s` that miss `t`, as "iou 0.801 < 0.82; ...": empty when
// all hold (flicker is checked apart, the halo where measured).
inline std::string misses(const Scores& s, const Thresholds& t) {
    std::string out;
    const auto check = [&out](const char* name, double figure, double limit, bool at_least) {
        if (at_least ? figure >= limit : figure <= limit) return;
        char line[96];
        std::snprintf(line, sizeof line, "%s%s %.3f %s %.3f", out.empty() ? "" : "; ", name, figure,
                      at_least ? "<" : ">", limit);
        out += line;
    };
    check("iou", s.iou, t.iou, true);
    if (t.hair >= 0) check("hair", s.hair, t.hair, true);
    if (t.face >= 0) check("face", s.face, t.face, true);
    check("objects", s.objects, t.objects, false);
    check("band", s.band, t.band, false);
    if (s.halo > 0) check("halo", s.halo, t.halo, false);
    return out;
}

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

// Scores one alpha frame (0..1, top-down) against the truth; flicker is
// left 0 (see flicker()).
inline Scores score(const std::vector<float>& alpha, const std::vector<std::uint8_t>& truth,
                    const std::vector<std::uint8_t>& regions) {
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

// Each pixel's distance band: 1 where a pixel of the room (truth 0) has a
// pixel of the person or not scored within `reach` pixels across and down
// (a square), else 0.
inline std::vector<std::uint8_t> near_person(const std::vector<std::uint8_t>& truth, int reach) {
    std::vector<std::uint8_t> across(pixels), out(pixels);
    for (int y = 0; y < height; ++y) {
        int last = -(1 << 20);
        std::vector<int> next(width + 1, 1 << 20);
        for (int x = width - 1; x >= 0; --x) next[static_cast<std::size_t>(x)] = truth[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] != 0 ? x : next[static_cast<std::size_t>(x) + 1];
        for (int x = 0; x < width; ++x) {
            if (truth[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] != 0) last = x;
            across[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = x - last <= reach || next[static_cast<std::size_t>(x)] - x <= reach;
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool hit = false;
            for (int v = std::max(y - reach, 0); v <= std::min(y + reach, height - 1) && !hit; ++v) hit = across[static_cast<std::size_t>(v) * width + static_cast<std::size_t>(x)] != 0;
            const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
            out[i] = hit && truth[i] == 0;
        }
    }
    return out;
}

// The room alone blurred: a Gaussian of `sigma` of the frame's room pixels
// (truth 0) over the Gaussian of their weight, in floats, B, G, R per
// pixel: what the blurred background would be with the person taken out.
inline std::vector<float> room_blurred(const pic::Image& frame, const std::vector<std::uint8_t>& truth, double sigma) {
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> taps(static_cast<std::size_t>(2 * r + 1));
    for (int d = -r; d <= r; ++d) taps[static_cast<std::size_t>(d + r)] = static_cast<float>(std::exp(-d * d / (2 * sigma * sigma)));
    // Four planes: B, G, R weighted by the room's share, and the share.
    std::vector<float> in(pixels * 4), mid(pixels * 4, 0.0f), out(pixels * 4, 0.0f);
    for (std::size_t i = 0; i < pixels; ++i) {
        const float w = truth[i] == 0 ? 1.0f : 0.0f;
        for (std::size_t c = 0; c < 3; ++c) in[i * 4 + c] = frame.pixels[i * 4 + c] * w;
        in[i * 4 + 3] = w;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* to = &mid[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
            for (int d = -r; d <= r; ++d) {
                const int u = std::clamp(x + d, 0, width - 1);
                const float* from = &in[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(u)) * 4];
                const float t = taps[static_cast<std::size_t>(d + r)];
                for (std::size_t c = 0; c < 4; ++c) to[c] += from[c] * t;
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int d = -r; d <= r; ++d) {
            const int v = std::clamp(y + d, 0, height - 1);
            const float t = taps[static_cast<std::size_t>(d + r)];
            const float* from = &mid[static_cast<std::size_t>(v) * width * 4];
            float* to = &out[static_cast<std::size_t>(y) * width * 4];
            for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 4; ++i) to[i] += from[i] * t;
        }
    }
    std::vector<float> room(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        const float w = std::max(out[i * 4 + 3], 1e-6f);
        for (std::size_t c = 0; c < 3; ++c) room[i * 3 + c] = out[i * 4 + c] / w;
    }
    return room;
}

// The person's colour left in the blurred room: the mean difference, in
// levels of 255, between the frame over the blurred room (`over_blur`,
// BGRX top-down) and the room alone blurred (room_blurred), over the room's
// pixels within 16 pixels of the person where the alpha applied is 0 (the
// frame there is the blurred room itself).
inline double halo(const std::vector<std::uint8_t>& over_blur, const std::vector<float>& room,
                   const std::vector<float>& alpha, const std::vector<std::uint8_t>& band) {
    double total = 0, count = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (band[i] == 0 || alpha[i] > 0.0f) continue;
        for (std::size_t c = 0; c < 3; ++c) total += std::fabs(over_blur[i * 4 + c] - room[i * 3 + c]);
        count += 3;
    }
    return total / std::max(count, 1.0);
}

// The old room's colour left at the edge over a new background: over the
// soft band (0.02 < alpha < 0.98 applied), the mean difference in levels
// between what the frames over black and over white add to their
// backgrounds (alpha F, the person's colour blended) and alpha times the
// person's own colour nearby (the mean of the matte's person pixels within
// 6 pixels across and down), both composites (RGB32 bytes, bottom-up rows)
// counted. With the camera's colour blended as it is, the room's colour
// behind the edge shows as far as the camera saw it.
inline double edge_colour(const std::vector<std::uint8_t>& over_black, const std::vector<std::uint8_t>& over_white,
                          const std::vector<float>& alpha, const pic::Image& frame, const std::vector<std::uint8_t>& truth) {
    constexpr int reach = 6;
    double total = 0, count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
            const float a = alpha[i];
            if (!(a > 0.02f && a < 0.98f)) continue;
            double person[3] = {}, n = 0;
            for (int v = std::max(y - reach, 0); v <= std::min(y + reach, height - 1); ++v) {
                for (int u = std::max(x - reach, 0); u <= std::min(x + reach, width - 1); ++u) {
                    const std::size_t j = static_cast<std::size_t>(v) * width + static_cast<std::size_t>(u);
                    if (truth[j] != 255) continue;
                    for (std::size_t c = 0; c < 3; ++c) person[c] += frame.pixels[j * 4 + c];
                    n += 1;
                }
            }
            if (n == 0) continue;
            const std::size_t at = (static_cast<std::size_t>(height - 1 - y) * width + static_cast<std::size_t>(x)) * 4;
            for (std::size_t c = 0; c < 3; ++c) {
                const double expected = a * person[c] / n;
                total += std::fabs(over_black[at + c] - expected) + std::fabs(over_white[at + c] - (1 - a) * 255.0 - expected);
                count += 2;
            }
        }
    }
    return total / std::max(count, 1.0);
}

// A 16:9 picture of one grey `level` everywhere: the black and the white
// backgrounds whose difference gives the alpha applied.
inline pic::Image solid(std::uint8_t level) {
    pic::Image image;
    image.width = 16;
    image.height = 9;
    image.pixels.assign(image.stride() * 9, level);
    return image;
}

// The camera's cut-out of 1280x720 RGB32 frames: the live frame's model
// input, inference and compose. The camera's own mask worker runs the same
// Segmenter on another thread and hands a frame the newest mask, which may
// be a frame old: here each frame gets its own, which is what a still scene
// gives there too.
class AlphaProbe {
public:
    // The inference: a 256x144 RGB picture in, its 256x144 mask out, as
    // Segmenter::run.
    using Infer = std::function<void(const float* picture, float* mask)>;

    // `follows`: each model input is cut from the window the masks before
    // placed (person_window.h), as the camera does; else the whole frame.
    explicit AlphaProbe(seg::Segmenter& segmenter, bool follows = true)
        : infer_([&segmenter](const float* picture, float* mask) { segmenter.run(picture, mask); }), follows_(follows) {}
    explicit AlphaProbe(Infer infer, bool follows = true) : infer_(std::move(infer)), follows_(follows) {}

    // The frames over black and over white of the last applied_alpha():
    // RGB32 bytes, rows bottom-up.
    const std::vector<std::uint8_t>& over_black() const { return over_black_; }
    const std::vector<std::uint8_t>& over_white() const { return over_white_; }

    // The window the last mask was made from.
    const pic::Window& window() const { return window_; }

    // Frames until the window stays where it is (at most `most`), each
    // composed as applied_alpha() does; the last alpha.
    std::vector<float> settled(const pic::Image& frame, int most = 6) {
        std::vector<float> alpha = applied_alpha(frame);
        for (int i = 1; i < most; ++i) {
            const pic::Window before = window_;
            alpha = applied_alpha(frame);
            if (window_ == before) break;
        }
        return alpha;
    }

    // The alpha applied to `frame`, top-down. With `masked`, the mask is that
    // frame's instead, as when the mask worker is a frame behind;
    // `with_input`: compose is told so.
    std::vector<float> applied_alpha(const pic::Image& frame, const pic::Image* masked = nullptr, bool with_input = false) {
        infer(masked ? *masked : frame);
        compositor_.take(frame);
        const float* input = with_input ? rgb_.data() : nullptr;
        const pic::Window* window = follows_ ? &window_ : nullptr;
        compositor_.set_background(&black_, 0);
        compositor_.compose(mask_.data(), over_black_.data(), input, window);
        compositor_.set_background(&white_, 0);
        compositor_.compose(mask_.data(), over_white_.data(), input, window);
        std::vector<float> alpha(pixels);
        for (int y = 0; y < height; ++y) {
            // RGB32 rows are bottom-up.
            const std::size_t row = static_cast<std::size_t>(height - 1 - y) * width * 4;
            for (int x = 0; x < width; ++x) {
                const std::size_t at = row + static_cast<std::size_t>(x) * 4;
                double spread = 0;
                for (std::size_t c = 0; c < 3; ++c) spread += over_white_[at + c] - over_black_[at + c];
                alpha[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = static_cast<float>(1.0 - spread / (3 * 255.0));
            }
        }
        return alpha;
    }

    // `frame` over its own room blurred at `level`, with its own mask: BGRX
    // bytes, rows top-down.
    std::vector<std::uint8_t> over_blur(const pic::Image& frame, int level) {
        infer(frame);
        compositor_.set_background(nullptr, level);
        compositor_.compose(mask_.data(), over_black_.data(), nullptr, follows_ ? &window_ : nullptr);
        std::vector<std::uint8_t> out(pixels * 4);
        for (int y = 0; y < height; ++y) {
            std::copy_n(over_black_.begin() + static_cast<std::ptrdiff_t>(height - 1 - y) * width * 4, width * 4,
                        out.begin() + static_cast<std::ptrdiff_t>(y) * width * 4);
        }
        return out;
    }

    // The still frame under a webcam's noise (Gaussian, 2 levels, new each
    // frame, a fixed seed): the mean change of alpha over five frame steps.
    double flicker(const pic::Image& frame) {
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
        return change / (static_cast<double>(pixels) * (frames - 1));
    }

private:
    // The model's mask of `frame` (taken), from the window placed so far.
    // A mask the window's rules pass over leaves the one before in use.
    void infer(const pic::Image& frame) {
        compositor_.take(frame);
        const pic::Window at = follows_ ? person_.next() : person_.whole();
        compositor_.model_input(new_rgb_.data(), at);
        infer_(new_rgb_.data(), new_mask_.data());
        if (follows_ && !person_.found(new_mask_.data(), at) && has_mask_) return;
        rgb_.swap(new_rgb_);
        mask_.swap(new_mask_);
        window_ = at;
        has_mask_ = true;
    }

    Infer infer_;
    bool follows_;
    pic::PersonWindow person_{width, height};
    pic::Window window_;
    const pic::FrameFormat format_{pic::PixelFormat::rgb32, width, height};
    pic::LiveCompositor compositor_{format_};
    const pic::Image black_ = solid(0), white_ = solid(255);
    std::vector<std::uint8_t> over_black_ = std::vector<std::uint8_t>(pic::frame_bytes(format_));
    std::vector<std::uint8_t> over_white_ = over_black_;
    std::vector<float> rgb_ = std::vector<float>(static_cast<std::size_t>(pic::mask_width) * pic::mask_height * 3);
    std::vector<float> mask_ = std::vector<float>(static_cast<std::size_t>(pic::mask_width) * pic::mask_height);
    std::vector<float> new_rgb_ = rgb_, new_mask_ = mask_;
    bool has_mask_ = false;
};

}  // namespace cutout

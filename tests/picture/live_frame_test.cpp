// The live frame: the camera where the mask says person, the background
// elsewhere, exact at both ends, a smooth edge between, and the blurred
// background close to blur() of the whole frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "frame_reader.h"
#include "live_frame.h"
#include "render.h"
#include "test_pictures.h"

// Counts every allocation of the program, to show that frames after the
// first allocate nothing.
namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zelcam::picture::testing {
namespace {

using Frame = std::vector<std::uint8_t>;

constexpr std::size_t mask_values = static_cast<std::size_t>(mask_width) * mask_height;

// Blocks of random colours: sharp edges everywhere.
Image blocks(int width, int height, int block, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Colour> colours(257);
    for (auto& c : colours) {
        c = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
    }
    return make_image(width, height, [&](int x, int y) {
        return colours[static_cast<std::size_t>((x / block * 31 + y / block * 17) % 257)];
    });
}

Image flat(Colour c) {
    return make_image(8, 8, [&](int, int) { return c; });
}

Frame rendered(const Image& image, const FrameFormat& format) {
    Frame out(frame_bytes(format));
    convert(image, format, out.data());
    return out;
}

Frame composed(LiveCompositor& compositor, const float* mask, const FrameFormat& format) {
    Frame out(frame_bytes(format));
    compositor.compose(mask, out.data());
    return out;
}

const std::vector<float> ones(mask_values, 1.0f);
const std::vector<float> zeros(mask_values, 0.0f);

std::vector<float> random_mask(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<float> mask(mask_values);
    for (float& m : mask) m = static_cast<float>(random() % 1001) / 1000.0f;
    return mask;
}

// Every layout, an odd size among them; the camera 4:3, so that it is
// cropped, the picture of another size again.
const FrameFormat formats[] = {{PixelFormat::rgb32, 160, 90}, {PixelFormat::rgb24, 75, 41}, {PixelFormat::i420, 160, 90},
    {PixelFormat::nv12, 75, 41}, {PixelFormat::yuy2, 77, 44}};

class Compositor : public ::testing::TestWithParam<FrameFormat> {
protected:
    const Image camera = blocks(200, 150, 7, 1);
    const Image picture = blocks(97, 60, 5, 2);
};

TEST_P(Compositor, MaskOfOneIsTheCameraExactly) {
    const FrameFormat format = GetParam();
    const Frame expected = rendered(cover(camera, format.width, format.height), format);
    LiveCompositor compositor(format);
    compositor.take(camera);
    for (const Image* background : {&picture, static_cast<const Image*>(nullptr)}) {
        compositor.set_background(background, 5);
        EXPECT_TRUE(compositor.needs_mask());
        EXPECT_EQ(composed(compositor, ones.data(), format), expected);
    }
}

TEST_P(Compositor, MaskOfZeroOrNoneWithAPictureIsThePictureExactly) {
    const FrameFormat format = GetParam();
    const Frame expected = rendered(cover(picture, format.width, format.height), format);
    LiveCompositor compositor(format);
    compositor.set_background(&picture, 0);
    compositor.take(camera);
    EXPECT_EQ(composed(compositor, zeros.data(), format), expected);
    EXPECT_EQ(composed(compositor, nullptr, format), expected);
}

TEST_P(Compositor, LevelZeroWithoutPictureIsTheCameraWhateverTheMask) {
    const FrameFormat format = GetParam();
    const Frame expected = rendered(cover(camera, format.width, format.height), format);
    LiveCompositor compositor(format);
    compositor.set_background(nullptr, 0);
    EXPECT_FALSE(compositor.needs_mask());
    compositor.take(camera);
    const std::vector<float> noise = random_mask(3);
    for (const float* mask : {static_cast<const float*>(nullptr), zeros.data(), ones.data(), noise.data()}) {
        EXPECT_EQ(composed(compositor, mask, format), expected);
    }
    // An empty picture is no picture; a level below 0 is 0.
    const Image none;
    compositor.set_background(&none, -3);
    EXPECT_FALSE(compositor.needs_mask());
    EXPECT_EQ(composed(compositor, noise.data(), format), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Compositor, ::testing::ValuesIn(formats));

struct BlurCase {
    int width, height, level;
};

class BlurredRoom : public ::testing::TestWithParam<BlurCase> {};

// The background made at half size against blur() of the whole frame, on
// sharp-edged blocks (the hardest case: what the halving loses is above
// half the frame's sampling rate, where a Gaussian of these sigmas has next
// to nothing left). Allowed: what blur() itself may differ from an exact
// Gaussian (blur_test: 7 levels at worst, 1.5 on average); measured at
// half size 4 and 0.7 at even sizes, 6 and 1.03 at an odd one, where the
// halving is not by exactly two; at quarter size (640x360 level 10, 1280x720
// level 5, 1920x1080 levels 3 and 8) 2 to 6 and 0.25 to 1.1. (A block one row high at the frame's edge would differ more:
// the whole frame's blur repeats that row beyond the edge, the half-size
// one a row half of it and half of the next; frames have no such rows.)
// No mask or a mask of 0 is the same frame: the room is never shown sharp.
TEST_P(BlurredRoom, LooksLikeBlurOfTheWholeFrame) {
    const BlurCase c = GetParam();
    const FrameFormat format{PixelFormat::rgb32, c.width, c.height};
    const Image camera = blocks(c.width, c.height, c.height / 12, 4);
    Image expected = cover(camera, c.width, c.height);
    blur(expected, c.level);
    LiveCompositor compositor(format);
    compositor.set_background(nullptr, c.level);
    compositor.take(camera);
    const Frame ours = composed(compositor, zeros.data(), format);
    EXPECT_EQ(composed(compositor, nullptr, format), ours);

    double total = 0;
    int worst = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const Colour a = read_pixel(ours, format, x, y);
            const Colour b = at(expected, x, y);
            for (const int d : {std::abs(a.b - b.b), std::abs(a.g - b.g), std::abs(a.r - b.r)}) {
                total += d;
                worst = std::max(worst, d);
            }
        }
    }
    const double mean = total / (3.0 * c.width * c.height);
    EXPECT_LE(mean, 1.5);
    EXPECT_LE(worst, 8);
    // And far from the sharp frame: the blur is there.
    const Frame sharp = rendered(camera, format);
    double moved = 0;
    for (std::size_t i = 0; i < sharp.size(); ++i) moved += std::abs(sharp[i] - ours[i]);
    EXPECT_GT(moved / static_cast<double>(sharp.size()), 5.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlurredRoom,
    ::testing::Values(BlurCase{640, 360, 2}, BlurCase{640, 360, 5}, BlurCase{640, 360, 10}, BlurCase{1280, 720, 5}, BlurCase{1920, 1080, 3},
        BlurCase{1920, 1080, 8}, BlurCase{321, 183, 7}));

class RoomAlone : public ::testing::TestWithParam<BlurCase> {};

// A person of one colour (a block in the middle, the mask 1 there) in a
// room of coloured blocks: the blurred room beside the person, where the
// room is shown (from three mask pixels past the person's edge, within a
// sigma), against a Gaussian in floats of the room's pixels alone,
// normalised by the Gaussian of their weight. Measured 1.0 to 1.8 levels on
// average, at most 6 to 9: about what the plain blurred room differs from
// the whole frame's blur (BlurredRoom above). Without the person weighed out
// (a mask of 0, everything room) the person's colour shows there: 11.6 to
// 13.8 levels on average. Frames of even sizes: at odd ones the half frame
// is not the frame halved exactly, and the frame's last row differs more.
TEST_P(RoomAlone, BlurredWithoutThePersonsColour) {
    const BlurCase c = GetParam();
    const FrameFormat format{PixelFormat::rgb32, c.width, c.height};
    const Colour shirt{0, 128, 255};
    // The person's block in mask pixels, and in frame pixels.
    const int mx0 = 96, mx1 = 160, my0 = 36;
    const auto fx = [&](int m) { return m * c.width / mask_width; };
    const auto fy = [&](int m) { return m * c.height / mask_height; };
    const auto inside = [&](int x, int y) { return x >= fx(mx0) && x < fx(mx1) && y >= fy(my0); };
    const Image room = blocks(c.width, c.height, c.height / 12, 9);
    const Image camera = make_image(c.width, c.height, [&](int x, int y) { return inside(x, y) ? shirt : at(room, x, y); });
    std::vector<float> mask(mask_values, 0.0f);
    for (int y = my0; y < mask_height; ++y) {
        for (int x = mx0; x < mx1; ++x) mask[static_cast<std::size_t>(y * mask_width + x)] = 1.0f;
    }
    LiveCompositor compositor(format);
    compositor.set_background(nullptr, c.level);
    compositor.take(camera);
    const Frame ours = composed(compositor, mask.data(), format);
    const Frame plain = composed(compositor, zeros.data(), format);

    // The reference, in floats: B, G, R weighted by the room's share and the
    // share, blurred across and down.
    const double sigma = blur_sigma(c.level, c.height);
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> taps;
    for (int d = -r; d <= r; ++d) taps.push_back(std::exp(-d * d / (2 * sigma * sigma)));
    const auto n = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    std::vector<double> in(n * 4), mid(n * 4, 0.0), out(n * 4, 0.0);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const auto i = static_cast<std::size_t>(y * c.width + x);
            const double w = inside(x, y) ? 0.0 : 1.0;
            const Colour p = at(camera, x, y);
            in[i * 4] = p.b * w;
            in[i * 4 + 1] = p.g * w;
            in[i * 4 + 2] = p.r * w;
            in[i * 4 + 3] = w;
        }
    }
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            for (int d = -r; d <= r; ++d) {
                const auto from = static_cast<std::size_t>(y * c.width + std::clamp(x + d, 0, c.width - 1)) * 4;
                for (std::size_t k = 0; k < 4; ++k) mid[static_cast<std::size_t>(y * c.width + x) * 4 + k] += in[from + k] * taps[static_cast<std::size_t>(d + r)];
            }
        }
    }
    for (int y = 0; y < c.height; ++y) {
        for (int d = -r; d <= r; ++d) {
            const auto from = static_cast<std::size_t>(std::clamp(y + d, 0, c.height - 1) * c.width) * 4;
            for (std::size_t i = 0; i < static_cast<std::size_t>(c.width) * 4; ++i) out[static_cast<std::size_t>(y * c.width) * 4 + i] += mid[from + i] * taps[static_cast<std::size_t>(d + r)];
        }
    }

    // The room within a Gaussian's reach of the person, past the soft edge.
    const int edge = 3 * c.width / mask_width + 1, reach = edge + static_cast<int>(sigma);
    double total = 0, bled = 0, count = 0;
    int worst = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const int dx = std::max({fx(mx0) - 1 - x, x - fx(mx1), 0});
            const int dy = std::max(fy(my0) - 1 - y, 0);
            const int d = std::max(dx, dy);
            if (d < edge || d > reach) continue;
            const auto i = static_cast<std::size_t>(y * c.width + x) * 4;
            const Colour a = read_pixel(ours, format, x, y), b = read_pixel(plain, format, x, y);
            const double w = out[i + 3];
            const double expected[3] = {out[i] / w, out[i + 1] / w, out[i + 2] / w};
            const int got[3] = {a.b, a.g, a.r}, plain_got[3] = {b.b, b.g, b.r};
            for (std::size_t k = 0; k < 3; ++k) {
                const double e = std::fabs(got[k] - expected[k]);
                total += e;
                worst = std::max(worst, static_cast<int>(std::lround(e)));
                bled += std::fabs(plain_got[k] - expected[k]);
                count += 1;
            }
        }
    }
    ASSERT_GT(count, 0);
    EXPECT_LE(total / count, 2.0);
    EXPECT_LE(worst, 10);
    EXPECT_GT(bled / count, std::max(4 * total / count, 8.0));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoomAlone,
    ::testing::Values(BlurCase{640, 360, 8}, BlurCase{640, 360, 10}, BlurCase{1280, 720, 10}, BlurCase{1920, 1080, 8}));

class MaskEdge : public ::testing::TestWithParam<bool> {};

// A mask of 1 on one half and 0 on the other, across or down, over a flat
// camera frame (no edge of its own for the mask to follow, so the mask's
// own edge stays): along a line through the edge the frame goes from the
// camera's colour to the picture's without steps (a nearest-sample
// upsampling would jump by the whole 180 levels at once, as each mask pixel
// is 5 frame pixels), the middle where the mask's edge is, and the two
// colours exact away from it. Smoothed twice by windows of 5 mask pixels and
// stretched threefold about the middle (guided_mask.h), the edge is about
// 10 frame pixels wide at 720p, rising by at most about 22 levels a pixel.
// guided_mask_test shows the edge moving onto the frame's own.
TEST_P(MaskEdge, IsSmoothMonotoneAndInPlace) {
    const bool across = GetParam();
    const FrameFormat format{PixelFormat::rgb32, 1280, 720};
    const Image person = flat({20, 20, 20});
    const Image room = flat({200, 200, 200});
    std::vector<float> mask(mask_values);
    for (int y = 0; y < mask_height; ++y) {
        for (int x = 0; x < mask_width; ++x) {
            mask[static_cast<std::size_t>(y * mask_width + x)] = (across ? x < mask_width / 2 : y < mask_height / 2) ? 1.0f : 0.0f;
        }
    }
    LiveCompositor compositor(format);
    compositor.set_background(&room, 0);
    compositor.take(person);
    const Frame frame = composed(compositor, mask.data(), format);
    const int n = across ? format.width : format.height;
    std::vector<int> line(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        line[static_cast<std::size_t>(i)] = across ? read_pixel(frame, format, i, format.height / 2).g : read_pixel(frame, format, format.width / 2, i).g;
    }
    EXPECT_EQ(line.front(), 20);
    EXPECT_EQ(line.back(), 200);
    int steepest = 0;
    int bend = 0;
    int between = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        EXPECT_GE(line[i], line[i - 1]) << "at " << i;
        steepest = std::max(steepest, line[i] - line[i - 1]);
        if (i + 1 < line.size()) bend = std::max(bend, std::abs(line[i + 1] - 2 * line[i] + line[i - 1]));
        between += line[i] > 20 && line[i] < 200;
    }
    EXPECT_LE(steepest, 25);
    EXPECT_LE(bend, 20);
    EXPECT_GE(between, 8);
    EXPECT_NEAR(line[static_cast<std::size_t>(n / 2)], 110, 15);
}

INSTANTIATE_TEST_SUITE_P(Directions, MaskEdge, ::testing::Values(true, false));

struct ModelCase {
    int width, height;
};

class ModelInput : public ::testing::TestWithParam<ModelCase> {};

// The covered frame's quadrants land in the model's quadrants, as R, G, B in
// [0, 1], rows top-down; a 4:3 frame is stretched to the model's 16:9.
TEST_P(ModelInput, IsTheCoveredFrameScaledInRgbOrder) {
    const ModelCase c = GetParam();
    const Colour colours[4] = {{10, 20, 30}, {200, 100, 0}, {5, 250, 128}, {255, 0, 90}};
    const Image camera = make_image(400, 300, [&](int x, int y) { return colours[(y >= 150) * 2 + (x >= 200)]; });
    LiveCompositor compositor({PixelFormat::rgb32, c.width, c.height});
    compositor.take(camera);
    std::vector<float> rgb(mask_values * 3, -1.0f);
    compositor.model_input(rgb.data());
    for (const float v : rgb) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
    const int points[4][2] = {{10, 10}, {245, 10}, {10, 133}, {245, 133}};
    for (int q = 0; q < 4; ++q) {
        const float* p = rgb.data() + static_cast<std::size_t>(points[q][1] * mask_width + points[q][0]) * 3;
        EXPECT_FLOAT_EQ(p[0], colours[q].r / 255.0f) << "quadrant " << q;
        EXPECT_FLOAT_EQ(p[1], colours[q].g / 255.0f) << "quadrant " << q;
        EXPECT_FLOAT_EQ(p[2], colours[q].b / 255.0f) << "quadrant " << q;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, ModelInput, ::testing::Values(ModelCase{1280, 720}, ModelCase{640, 480}, ModelCase{160, 90}));

// A window of the frame: the model's input is that part alone (a window on
// one quadrant gives its colour everywhere), and the mask covers exactly
// the window, the background outside it (a mask of 1: the camera inside).
TEST(LiveCompositor, MaskOfAWindowCoversThatWindowAlone) {
    const Colour colours[4] = {{10, 20, 30}, {200, 100, 0}, {5, 250, 128}, {255, 0, 90}};
    const FrameFormat format{PixelFormat::rgb32, 1280, 720};
    const Image camera = make_image(1280, 720, [&](int x, int y) { return colours[(y >= 360) * 2 + (x >= 640)]; });
    const Image room = flat({77, 66, 55});
    for (const Window w : {Window{640, 0, 1280, 360}, Window{700.5, 380.25, 1100.5, 605.25}}) {
        LiveCompositor compositor(format);
        compositor.set_background(&room, 0);
        compositor.take(camera);
        std::vector<float> rgb(mask_values * 3);
        compositor.model_input(rgb.data(), w);
        const Colour c = colours[(w.top >= 360) * 2 + (w.left >= 640)];
        for (std::size_t i = 0; i < mask_values; ++i) {
            ASSERT_FLOAT_EQ(rgb[i * 3], c.r / 255.0f) << i;
            ASSERT_FLOAT_EQ(rgb[i * 3 + 2], c.b / 255.0f) << i;
        }
        Frame out(frame_bytes(format));
        compositor.compose(ones.data(), out.data(), rgb.data(), &w);
        int wrong = 0;
        for (int y = 0; y < 720; ++y) {
            for (int x = 0; x < 1280; ++x) {
                const bool in = x + 0.5 >= w.left && x + 0.5 < w.right && y + 0.5 >= w.top && y + 0.5 < w.bottom;
                const Colour expected = in ? at(camera, x, y) : Colour{77, 66, 55};
                const Colour got = read_pixel(out, format, x, y);
                wrong += got.r != expected.r || got.g != expected.g || got.b != expected.b;
            }
        }
        EXPECT_EQ(wrong, 0) << w.left << "," << w.top;
    }
}

// A person of one colour over a room of another, their edge a soft ramp in
// the camera's frame (each pixel alpha P + (1 - alpha) R, as a lens makes
// it), the mask the same ramp. Over a picture the edge must carry the
// person's colour rather than the room's: the colour blended at each pixel
// of the band, recovered from the frames over black and over white (their
// difference is the alpha applied), lies on average at most half as far
// from P as the camera's own colour there (measured 36.4 against
// 75.1 levels). Not nearer: the refinement's stretch makes the alpha
// applied steeper than this wide ramp, so the equation solved for the
// person's colour is given too much of the person at the band's inner side.
TEST(LiveCompositor, TheEdgeOverAPictureCarriesThePersonsColour) {
    const FrameFormat format{PixelFormat::rgb32, 1280, 720};
    const Colour person{200, 60, 30}, room{40, 180, 220};
    const double edge = 640, ramp = 24;  // the ramp's middle and width, in frame pixels
    const auto share = [&](double x) { return std::clamp(0.5 - (x - edge) / ramp, 0.0, 1.0); };
    const Image camera = make_image(1280, 720, [&](int x, int) {
        const double a = share(x + 0.5);
        const auto mix = [&](std::uint8_t p, std::uint8_t r) { return static_cast<std::uint8_t>(std::lround(a * p + (1 - a) * r)); };
        return Colour{mix(person.b, room.b), mix(person.g, room.g), mix(person.r, room.r)};
    });
    std::vector<float> mask(mask_values);
    for (int y = 0; y < mask_height; ++y) {
        for (int x = 0; x < mask_width; ++x) mask[static_cast<std::size_t>(y * mask_width + x)] = static_cast<float>(share((x + 0.5) * 5));
    }
    const Image black = flat({0, 0, 0}), white = flat({255, 255, 255});
    LiveCompositor compositor(format);
    compositor.take(camera);
    compositor.set_background(&black, 0);
    const Frame over_black = composed(compositor, mask.data(), format);
    compositor.set_background(&white, 0);
    const Frame over_white = composed(compositor, mask.data(), format);
    double ours = 0, camera_off = 0;
    int band = 0;
    for (int x = 0; x < 1280; ++x) {
        const Colour b = read_pixel(over_black, format, x, 360), w = read_pixel(over_white, format, x, 360);
        const double a = 1.0 - ((w.b - b.b) + (w.g - b.g) + (w.r - b.r)) / (3 * 255.0);
        if (a < 0.2 || a > 0.9) continue;
        ++band;
        const Colour c = at(camera, x, 360);
        const double got[3] = {b.b / a, b.g / a, b.r / a}, own[3] = {static_cast<double>(person.b), static_cast<double>(person.g), static_cast<double>(person.r)};
        const double seen[3] = {static_cast<double>(c.b), static_cast<double>(c.g), static_cast<double>(c.r)};
        for (std::size_t k = 0; k < 3; ++k) {
            ours += std::fabs(got[k] - own[k]);
            camera_off += std::fabs(seen[k] - own[k]);
        }
    }
    ASSERT_GE(band, 4);
    ours /= 3 * band;
    camera_off /= 3 * band;
    EXPECT_LE(ours, 0.5 * camera_off);
}

// A webcam's frames through the whole path, with each kind of background:
// after the first frame nothing is allocated, and what the reused buffers
// give is what a new compositor gives.
TEST(LiveCompositor, AllocatesNothingAfterTheFirstFrame) {
    const FrameFormat webcam{PixelFormat::yuy2, 640, 480};
    const FrameFormat format{PixelFormat::nv12, 640, 360};
    const Frame bytes = rendered(blocks(640, 480, 9, 5), webcam);
    const Image picture = blocks(300, 200, 4, 6);
    const std::vector<float> mask = random_mask(7);
    LiveCompositor compositor(format);
    Image decoded;
    std::vector<float> rgb(mask_values * 3);
    Frame out(frame_bytes(format));
    const auto frame = [&] {
        decode(webcam, bytes.data(), decoded);
        compositor.take(decoded);
        compositor.model_input(rgb.data());
        compositor.compose(mask.data(), out.data(), rgb.data());
        compositor.compose(mask.data(), out.data());
        compositor.compose(nullptr, out.data());
    };
    for (const Image* background : {static_cast<const Image*>(nullptr), &picture}) {
        for (const int level : {5, 0}) {
            compositor.set_background(background, level);
            frame();
            const long before = allocations;
            for (int i = 0; i < 3; ++i) frame();
            EXPECT_EQ(allocations - before, 0) << (background ? "picture" : "blur") << " level " << level;
            LiveCompositor fresh(format);
            fresh.set_background(background, level);
            fresh.take(decoded);
            std::vector<float> fresh_rgb(rgb.size());
            fresh.model_input(fresh_rgb.data());
            EXPECT_EQ(fresh_rgb, rgb);
            EXPECT_EQ(composed(fresh, nullptr, format), out);
            EXPECT_EQ(composed(fresh, mask.data(), format), composed(compositor, mask.data(), format));
        }
    }
}

} // namespace
} // namespace zelcam::picture::testing

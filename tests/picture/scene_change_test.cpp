// When the mask worker may skip an inference: a still scene with a webcam's
// noise or a slow change of light is skipped (until the longest run of skips
// or until the change adds up), any movement of a few pixels is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "scene_change.h"

namespace zelcam::picture::testing {
namespace {

using Input = std::vector<float>;

// A person-like disc over a shaded room at the model's size, `shift` model
// pixels to the right, lit `light` levels brighter, with uniform noise of up
// to `noise` levels per channel.
float& value(Input& rgb, int x, int y, int c) {
    return rgb[(static_cast<std::size_t>(y) * mask_width + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)];
}

Input room(double shift, double light = 0, int noise = 0, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    Input rgb(static_cast<std::size_t>(mask_width) * mask_height * 3);
    for (int y = 0; y < mask_height; ++y) {
        for (int x = 0; x < mask_width; ++x) {
            const double dx = x - 128 - shift, dy = y - 80;
            // Coverage of the disc's edge over one pixel, so that a shift of
            // a fraction of a pixel moves it too.
            const double inside = std::clamp(40.0 - std::sqrt(dx * dx + dy * dy) + 0.5, 0.0, 1.0);
            const double room[3] = {60.0 + x / 4.0, 90.0 + y / 3.0, 120.0};
            const double person[3] = {200.0, 150.0, 110.0};
            for (int c = 0; c < 3; ++c) {
                const double v = room[c] + (person[c] - room[c]) * inside + light + jitter(random);
                value(rgb, x, y, c) = static_cast<float>(std::clamp(v, 0.0, 255.0) / 255.0);
            }
        }
    }
    return rgb;
}

// The room with a hand-sized square of side `side` (model pixels) changed.
Input with_patch(int side) {
    Input rgb = room(0);
    for (int y = 10; y < 10 + side; ++y) {
        for (int x = 10; x < 10 + side; ++x) {
            for (int c = 0; c < 3; ++c) value(rgb, x, y, c) = 1.0f;
        }
    }
    return rgb;
}

struct Case {
    std::string name;
    std::vector<Input> after_first;  // the inputs that follow the first
    std::string expected;            // per input: 'i' inferred, '-' skipped
};

TEST(SceneChange, InfersOnMovementSkipsWhatStaysStill) {
    std::vector<Input> noisy, drifting, dimmed, moving, half_pixel;
    for (unsigned i = 0; i < 20; ++i) noisy.push_back(room(0, 0, 3, i + 2));
    for (int i = 1; i <= 12; ++i) drifting.push_back(room(0, 1.25 * i));
    for (int i = 0; i < 16; ++i) dimmed.push_back(room(0, -4));
    for (int i = 1; i <= 4; ++i) moving.push_back(room(i, 0, 3, 50u + static_cast<unsigned>(i)));
    half_pixel.push_back(room(0.5, 0, 3, 9));
    const std::vector<Case> cases = {
        {"the same input again", {room(0), room(0)}, "--"},
        // The longest run of skips is 14: the 15th input is inferred.
        {"still, with noise", noisy, "--------------i-----"},
        // 1.25 levels a frame: 3.75 / 255 per pixel each frame, over 24 /
        // 255 at the seventh, compared with the input last inferred.
        {"light changing slowly", drifting, "------i-----"},
        {"light a little lower, then still", dimmed, "--------------i-"},
        {"moving a model pixel a frame, with noise", moving, "iiii"},
        {"moving half a model pixel", half_pixel, "i"},
        {"a hand-sized patch", {with_patch(6)}, "i"},
        {"a speck", {with_patch(4)}, "-"},
    };
    for (const Case& c : cases) {
        SceneChange change;
        EXPECT_TRUE(change.needs_inference(room(0).data())) << c.name << ": the first input";
        std::string got;
        for (const Input& rgb : c.after_first) got += change.needs_inference(rgb.data()) ? 'i' : '-';
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

} // namespace
} // namespace zelcam::picture::testing

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "live_frame.h"
#include "mask_crop.h"

namespace {

using zelcam::picture::mask_height;
using zelcam::picture::mask_width;

std::size_t at(int x, int y) { return static_cast<std::size_t>(y * mask_width + x); }

// A whole-frame mask whose value at each pixel is where it lies, as a
// fraction of the webcam frame: x in one mask, y in the other. Linear
// sampling keeps a ramp a ramp, so the cropped mask's values tell which
// part of the webcam frame each of its pixels shows.
std::vector<float> ramp(bool across) {
    std::vector<float> mask(static_cast<std::size_t>(mask_width) * mask_height);
    for (int y = 0; y < mask_height; ++y)
        for (int x = 0; x < mask_width; ++x)
            mask[at(x, y)] = static_cast<float>(across ? (x + 0.5) / mask_width : (y + 0.5) / mask_height);
    return mask;
}

TEST(MaskCrop, EachOutputShowsThePartOfTheWebcamFrameThatCoverCrops) {
    struct Case {
        int webcam_w, webcam_h, out_w, out_h;
        double x0, shown_x, y0, shown_y; // the part shown, as fractions of the webcam frame
    };
    const Case cases[] = {
        {1280, 720, 1280, 720, 0, 1, 0, 1},           // the same frame
        {1280, 720, 640, 360, 0, 1, 0, 1},            // smaller, same shape
        {1280, 720, 640, 480, 0.125, 0.75, 0, 1},     // 4:3 from 16:9: the middle three quarters across
        {640, 480, 1280, 720, 0, 1, 0.125, 0.75},     // 16:9 from 4:3: the middle three quarters down
        {1920, 1080, 720, 720, 0.21875, 0.5625, 0, 1} // square
    };
    const auto across = ramp(true);
    const auto down = ramp(false);
    std::vector<float> out(across.size());
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << row.webcam_w << "x" << row.webcam_h << " to " << row.out_w << "x" << row.out_h);
        // Away from the edges, where the ramp's outer half pixels clamp.
        const auto inside = [](int i, int n) { return i >= 2 && i < n - 2; };
        zelcam_camera::sharing::crop_mask(across.data(), row.webcam_w, row.webcam_h, row.out_w, row.out_h, out.data());
        double worst = 0;
        for (int y = 0; y < mask_height; ++y)
            for (int x = 0; x < mask_width; ++x) {
                if (!inside(x, mask_width)) continue;
                const double expected = row.x0 + (x + 0.5) / mask_width * row.shown_x;
                worst = std::max(worst, std::abs(out[at(x, y)] - expected));
            }
        EXPECT_LT(worst, 1e-4) << "across";
        zelcam_camera::sharing::crop_mask(down.data(), row.webcam_w, row.webcam_h, row.out_w, row.out_h, out.data());
        worst = 0;
        for (int y = 0; y < mask_height; ++y) {
            if (!inside(y, mask_height)) continue;
            for (int x = 0; x < mask_width; ++x) {
                const double expected = row.y0 + (y + 0.5) / mask_height * row.shown_y;
                worst = std::max(worst, std::abs(out[at(x, y)] - expected));
            }
        }
        EXPECT_LT(worst, 1e-4) << "down";

        // A window of the webcam frame lands where the same part is shown:
        // the output's edges at the fractions shown, a quarter window a
        // quarter of the whole one in.
        using zelcam::picture::Window;
        const Window whole = zelcam_camera::sharing::window_in_output(Window{}, row.webcam_w, row.webcam_h, row.out_w, row.out_h);
        EXPECT_NEAR((0 - whole.left) / whole.width(), row.x0, 1e-9);
        EXPECT_NEAR((row.out_w - whole.left) / whole.width(), row.x0 + row.shown_x, 1e-9);
        EXPECT_NEAR((0 - whole.top) / whole.height(), row.y0, 1e-9);
        EXPECT_NEAR((row.out_h - whole.top) / whole.height(), row.y0 + row.shown_y, 1e-9);
        const Window part = zelcam_camera::sharing::window_in_output(
            Window{row.webcam_w / 4.0, row.webcam_h / 2.0, row.webcam_w / 2.0, row.webcam_h * 0.75}, row.webcam_w,
            row.webcam_h, row.out_w, row.out_h);
        EXPECT_NEAR(part.left, whole.left + whole.width() / 4, 1e-9);
        EXPECT_NEAR(part.right, whole.left + whole.width() / 2, 1e-9);
        EXPECT_NEAR(part.top, whole.top + whole.height() / 2, 1e-9);
        EXPECT_NEAR(part.bottom, whole.top + whole.height() * 0.75, 1e-9);
    }
}

// An output of the webcam frame's shape, at any size, shows all of it: both
// crops then give back exactly what they were given, edges included, so the
// camera may skip them. Any other shape crops.
TEST(MaskCrop, TheWebcamFramesOwnShapeKeepsTheWholeMaskExactly) {
    struct Case {
        int webcam_w, webcam_h, out_w, out_h;
        bool whole;
    };
    const Case cases[] = {
        {1280, 720, 1280, 720, true}, {1280, 720, 640, 360, true},   {1280, 720, 1920, 1080, true},
        {640, 480, 320, 240, true},   {1280, 720, 640, 480, false},  {1280, 720, 1280, 719, false},
        {1920, 1080, 720, 720, false}, {65535, 1, 65535, 1, true}, {65535, 65534, 65534, 65535, false},
    };
    std::vector<float> mask = ramp(true);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<float>((i * 7919) % 1009) / 1009.0f;
    std::vector<float> guide(mask.size() * 3);
    for (std::size_t i = 0; i < guide.size(); ++i) guide[i] = static_cast<float>((i * 104729) % 997) / 997.0f;
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << row.webcam_w << "x" << row.webcam_h << " to " << row.out_w << "x" << row.out_h);
        EXPECT_EQ(zelcam_camera::sharing::shows_whole_frame(row.webcam_w, row.webcam_h, row.out_w, row.out_h), row.whole);
        std::vector<float> out(mask.size()), out_guide(guide.size());
        zelcam_camera::sharing::crop_mask(mask.data(), row.webcam_w, row.webcam_h, row.out_w, row.out_h, out.data());
        zelcam_camera::sharing::crop_guide(guide.data(), row.webcam_w, row.webcam_h, row.out_w, row.out_h,
                                           out_guide.data());
        EXPECT_EQ(out == mask, row.whole);
        EXPECT_EQ(out_guide == guide, row.whole);
    }
}

// The guide is cropped as the mask is, channel by channel: a guide whose
// three channels are three masks gives the three cropped masks, so that the
// mask and its guide stay lined up whatever the output's shape.
TEST(MaskCrop, TheGuideLinesUpWithTheMask) {
    const std::vector<float> channels[3] = {ramp(true), ramp(false), std::vector<float>(ramp(true).size())};
    std::vector<float> third = channels[2];
    for (std::size_t i = 0; i < third.size(); ++i) third[i] = static_cast<float>((i * 37) % 101) / 100.0f;
    const std::vector<float>* planes[3] = {&channels[0], &channels[1], &third};
    std::vector<float> guide(third.size() * 3);
    for (std::size_t i = 0; i < third.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c) guide[i * 3 + c] = (*planes[c])[i];
    for (const auto& [webcam_w, webcam_h, out_w, out_h] :
         {std::array<int, 4>{1280, 720, 1280, 720}, {1280, 720, 640, 480}, {640, 480, 1280, 720}, {1920, 1080, 720, 720}}) {
        SCOPED_TRACE(testing::Message() << webcam_w << "x" << webcam_h << " to " << out_w << "x" << out_h);
        std::vector<float> cropped(guide.size()), mask(third.size());
        zelcam_camera::sharing::crop_guide(guide.data(), webcam_w, webcam_h, out_w, out_h, cropped.data());
        for (std::size_t c = 0; c < 3; ++c) {
            zelcam_camera::sharing::crop_mask(planes[c]->data(), webcam_w, webcam_h, out_w, out_h, mask.data());
            float worst = 0;
            for (std::size_t i = 0; i < mask.size(); ++i) worst = std::max(worst, std::abs(cropped[i * 3 + c] - mask[i]));
            EXPECT_EQ(worst, 0.0f) << "channel " << c;
        }
    }
}

} // namespace

/*
 * Makes a picture whose orientation, colours and proportions can be recognised after scaling, and
 * checks camera frames against it. quadrant_picture_rgb draws it, expect_what_a_person_sees
 * samples a frame at five spots and measures the dark square, and difference words a byte-level
 * mismatch. Drawing and measuring both derive from picture_width, picture_height and square_side,
 * so a change to those carries through to both. A separate check covers how the camera is listed
 * and bound.
 */
#include "quadrant_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "camera_identity.h"

namespace camera_host {

void expect_listed_with_its_class_and_bound(std::vector<Device>& devices, std::size_t& index) {
    const std::wstring camera_name = ZELCAM_CAMERA_FRIENDLY_NAME;
    HRESULT error = S_OK;
    devices = list_video_devices(error);
    ASSERT_EQ(error, S_OK);
    const auto ours = std::find_if(devices.begin(), devices.end(),
                                   [&](const Device& device) { return device.friendly_name == camera_name; });
    // A failed ASSERT returns from this function only, so the caller goes on with index unchanged
    // unless it checks for a fatal failure.
    ASSERT_NE(ours, devices.end());
    index = static_cast<std::size_t>(ours - devices.begin());
    EXPECT_EQ(_wcsicmp(ours->clsid.c_str(), ZELCAM_CAMERA_CLSID_TEXT), 0);
    ComPtr<IBaseFilter> camera = bind_device(camera_name, error);
    ASSERT_TRUE(camera) << std::hex << error;
    CLSID bound{};
    ASSERT_EQ(camera->GetClassID(&bound), S_OK);
    const CLSID expected = ZELCAM_CAMERA_CLSID_INIT;
    EXPECT_EQ(bound, expected);
}

std::vector<std::uint8_t> quadrant_picture_rgb() {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(picture_width) * picture_height * 3);
    std::uint32_t noise = 12345;
    for (int y = 0; y < picture_height; ++y) {
        for (int x = 0; x < picture_width; ++x) {
            const bool right = x >= picture_width / 2;
            const bool bottom = y >= picture_height / 2;
            const std::uint8_t base[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
            const std::uint8_t* colour = base[(bottom ? 2 : 0) + (right ? 1 : 0)];
            // Compares doubled pixel centres, which keeps an even-sized square exactly centred:
            // columns 450 to 749 and rows 300 to 599 are inside, 300 each way.
            const bool in_square = std::abs(2 * x + 1 - picture_width) < square_side &&
                                   std::abs(2 * y + 1 - picture_height) < square_side;
            std::uint8_t* out = &rgb[(static_cast<std::size_t>(y) * picture_width + static_cast<std::size_t>(x)) * 3];
            for (int c = 0; c < 3; ++c) {
                // The fixed seed and wrapping unsigned arithmetic repeat the same noise on each
                // call. The top four bits keep bright channels at 240 to 255 and dark ones at 0 to
                // 15.
                noise = noise * 1664525u + 1013904223u;
                const int jitter = static_cast<int>(noise >> 28); // 0..15
                const int value = in_square ? jitter : (colour[c] != 0 ? 255 - jitter : jitter);
                out[c] = static_cast<std::uint8_t>(value);
            }
        }
    }
    return rgb;
}

void expect_what_a_person_sees(const RgbFrame& frame) {
    const int w = frame.width;
    const int h = frame.height;
    struct Spot {
        const char* where;
        int x, y;
        bool red, green, blue;
    };
    const Spot spots[] = {
        {"top left", w / 8, h / 8, true, false, false},
        {"top right", w - w / 8, h / 8, false, true, false},
        {"bottom left", w / 8, h - h / 8, false, false, true},
        {"bottom right", w - w / 8, h - h / 8, true, true, true},
        {"centre", w / 2, h / 2, false, false, false},
    };
    for (const Spot& spot : spots) {
        const std::uint8_t* rgb = frame.at(spot.x, spot.y);
        const bool want[3] = {spot.red, spot.green, spot.blue};
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(want[c] ? rgb[c] > 170 : rgb[c] < 85)
                << spot.where << " channel " << c << " is " << int(rgb[c]);
    }
    // The square's edges, from the centre outwards along the middle row and
    // column: where the dark ends.
    const auto dark = [&](int x, int y) {
        // The brightest channel decides, because a pure red, green or blue quadrant has two dark
        // channels and must still end the square.
        const std::uint8_t* rgb = frame.at(x, y);
        return std::max({rgb[0], rgb[1], rgb[2]}) < 100;
    };
    int left = w / 2, right = w / 2, top = h / 2, bottom = h / 2;
    while (left > 0 && dark(left - 1, h / 2)) --left;
    while (right < w - 1 && dark(right + 1, h / 2)) ++right;
    while (top > 0 && dark(w / 2, top - 1)) --top;
    while (bottom < h - 1 && dark(w / 2, bottom + 1)) ++bottom;
    // The larger ratio is the one that covers the frame. For 1280x720 it is 1280/1200, about
    // 1.067, not 0.8, so the square should be 320 wide, with its left edge at 480 and its top at
    // 200.
    const double scale = std::max(double(w) / picture_width, double(h) / picture_height);
    const double side = square_side * scale;
    EXPECT_NEAR(right - left + 1, side, 3.0) << "square's width";
    EXPECT_NEAR(bottom - top + 1, side, 3.0) << "square's height";
    EXPECT_NEAR(left, (w - side) / 2, 3.0) << "square's left edge";
    EXPECT_NEAR(top, (h - side) / 2, 3.0) << "square's top edge";
}

std::string difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    // got.size() stands for no difference found yet, as no index can equal it.
    std::size_t first = got.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i]) continue;
        if (first == got.size()) first = i;
        ++count;
    }
    if (count == 0) return "equal";
    return std::to_string(count) + " bytes differ, the first at " + std::to_string(first) + " (" +
           std::to_string(got[first]) + " instead of " + std::to_string(want[first]) + ")";
}

} // namespace camera_host

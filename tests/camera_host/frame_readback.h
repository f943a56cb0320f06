// A frame as a person would see it: its bytes in one of the camera's layouts
// (frame_format.h) turned back into red-green-blue pixels. Written from the
// formats' public definitions, independently of the camera's own conversion,
// so that a test can check what lands where. Plain C++.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_format.h"
#include "image.h"

namespace camera_host {

struct RgbFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // red, green, blue; rows top-down

    const std::uint8_t* at(int x, int y) const {
        return &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
    }
};

// `bytes` (frame_bytes(format) of them) as RGB. RGB layouts are read
// bottom-up when `bottom_up` (a positive biHeight), else top-down; YUV ones
// are top-down, BT.601 video range.
RgbFrame read_back(const std::uint8_t* bytes, const zelcam::picture::FrameFormat& format, bool bottom_up);

// A decoded picture (blue-green-red-x pixels, top-down) as an RgbFrame.
RgbFrame rgb_of(const zelcam::picture::Image& image);

// A rectangle of pixels: columns x0 to x1 and rows y0 to y1, ends excluded.
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Box inset(int by) const { return {x0 + by, y0 + by, x1 - by, y1 - by}; }
};

// Mean absolute difference per channel between `a` in `box` and `b` in the
// same box moved right by `shift` (wrapping round).
double mean_difference(const RgbFrame& a, const RgbFrame& b, const Box& box, int shift = 0);

} // namespace camera_host

// A picture in memory, as the camera's frames are made from it: the portable
// picture pipeline's input and working form. Plain C++, no <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelcam::picture {

// `width` x `height` pixels, rows top-down with no padding, 4 bytes a pixel in
// the order blue, green, red, and a fourth byte that carries nothing (any
// value; the pipeline neither reads nor promises it). A picture with
// transparency is flattened before it gets here. An empty image has width
// and height 0 and no bytes.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4 bytes

    std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
    bool empty() const { return width <= 0 || height <= 0; }
};

// A rectangle of a picture, in its pixels: [left, right) x [top, bottom),
// the edges anywhere (between pixels or inside one).
struct Window {
    double left = 0, top = 0, right = 0, bottom = 0;

    double width() const { return right - left; }
    double height() const { return bottom - top; }
    bool empty() const { return !(right > left && bottom > top); }
    bool operator==(const Window& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const Window& o) const { return !(*this == o); }
};

} // namespace zelcam::picture

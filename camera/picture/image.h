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

} // namespace zelcam::picture

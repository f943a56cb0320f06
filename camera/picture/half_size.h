// Halving a picture's size by exactly two and doubling it back, for the
// live frame's blurred background. Internal to the picture pipeline.
#pragma once

#include <cstdint>

#include "image.h"

namespace zelcam::picture {

// `picture`, of even width and height, at half its width and height into
// `out` (resized): each pixel the mean of 2x2, rounded.
void halve(const Image& picture, Image& out);

// Row `y` (0 .. 2 * half.height - 1) of `half` doubled to twice its width
// and height, linearly between pixel centres: each output pixel takes 3/4
// of the nearer input pixel and 1/4 of the farther in each direction, edges
// repeating. Writes 2 * half.width pixels to `out`; `line` holds
// half.width * 4 values of working memory.
void double_row(const Image& half, int y, std::uint16_t* line, std::uint8_t* out);

} // namespace zelcam::picture

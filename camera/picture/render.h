// The portable picture pipeline: from a picture to the bytes of one frame.
// Plain C++, no <windows.h>; unit-tested natively and fuzzed.
#pragma once

#include <cstdint>

#include "frame_format.h"
#include "image.h"

namespace zelcam::picture {

// `picture` scaled to cover width x height with its aspect ratio kept, cropped
// at the centre (never stretched, never mirrored). Downscaling averages the
// source pixels each output pixel covers; upscaling interpolates linearly.
Image cover(const Image& picture, int width, int height);

// The Gaussian sigma, in pixels, of blur level `level` (0..10) in a frame
// `height` pixels high: 0.004 * level * height, so that a level looks the same
// at every frame size (level 10 is 4% of the height).
double blur_sigma(int level, int height);

// Blurs `image` in place as a Gaussian of blur_sigma(level, image.height),
// approximated by three box passes in each direction; edges repeat their last
// pixel. Level 0 leaves the image as it is. Across a picture far narrower
// than tall (a box more than twice as wide as the picture) the boxes are cut
// to about twice its width.
void blur(Image& image, int level);

// Converts `image` (of format.width x format.height) to `format`, writing
// frame_bytes(format) bytes to `out`.
void convert(const Image& image, const FrameFormat& format, std::uint8_t* out);

// The whole frame: cover, blur at `blur_level` (clamped to 0..10), convert.
// `picture` must not be empty. Writes frame_bytes(format) bytes to `out`.
void render_frame(const Image& picture, int blur_level, const FrameFormat& format, std::uint8_t* out);

} // namespace zelcam::picture

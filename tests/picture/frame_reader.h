// Reads a pixel back from a frame's bytes as a viewer would show it: RGB
// rows bottom-up, YUV decoded with the BT.601 video-range inverse. Written
// from the layouts' definitions, independently of the pipeline.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_format.h"
#include "test_pictures.h"

namespace zelcam::picture::testing {

// The colour at (x, y), y counted from the top of the picture.
Colour read_pixel(const std::vector<std::uint8_t>& frame, const FrameFormat& format, int x, int y);

} // namespace zelcam::picture::testing

// What the test device sends, computed independently of it for the tests:
// pixel by pixel from the picture, for the test source's tests and for the
// live camera's tests that compare the camera's frames with the source's.
// Plain C++.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_format.h"
#include "image.h"

namespace test_source {

// The frame of `format` that shows `picture` covering it (render.h's cover),
// shifted right by `shift` pixels, wrapping round: frame n of the moving
// picture for shift = moving_shift(n), the still picture for 0.
std::vector<std::uint8_t> expected_frame(const zelcam::picture::Image& picture,
                                         const zelcam::picture::FrameFormat& format, int shift);

} // namespace test_source

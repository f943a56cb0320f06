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

namespace test_source {

// The frame `shift` of `picture` as the camera takes it from the device: sent
// in `sent` (the format the device streams), decoded as the camera decodes a
// webcam's frame and scaled to cover `width` x `height`.
zelcam::picture::Image frame_as_taken(const zelcam::picture::Image& picture, const zelcam::picture::FrameFormat& sent,
                                      int width, int height, int shift);

} // namespace test_source

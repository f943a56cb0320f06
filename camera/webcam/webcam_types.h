// The media types the webcam feed takes from a device (or from the decoder
// the graph puts behind it): uncompressed video that frame_format.h
// describes, and how much one of them is preferred.
#pragma once

#include "frame_format.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <optional>

namespace zelcam_camera {

// The subtypes taken, in the order of preference: YUY2, NV12, I420, RGB32,
// RGB24. `index` 0..4; the subtype GUID of each.
constexpr int taken_subtype_count = 5;
GUID taken_subtype(int index);

// The frame layout of `type` when it is one taken: video, a taken subtype, a
// VIDEOINFOHEADER or VIDEOINFOHEADER2 block whose bitmap header has the
// subtype's bit count, a width and a positive height of at most 8192 (RGB
// bottom-up, YUV top-down). Anything else: none.
std::optional<zelcam::picture::FrameFormat> taken_format(const AM_MEDIA_TYPE& type);

// Ranks a type the device offers; lower is better, none when it is not video
// in a VIDEOINFOHEADER(2). Taken subtypes before any other (which a decoder
// must turn into a taken one), in their order; within one subtype the size
// nearest 1280x720 and then the frame rate nearest 30 per second.
std::optional<double> offered_rank(const AM_MEDIA_TYPE& type);

// The bitmap header inside a VIDEOINFOHEADER or VIDEOINFOHEADER2 block;
// null for any other block or one too small.
const BITMAPINFOHEADER* bitmap_header(const AM_MEDIA_TYPE& type);

} // namespace zelcam_camera

// The media types the camera's pin offers and accepts: uncompressed video in
// a VIDEOINFOHEADER (FORMAT_VideoInfo), 30 frames per second.
#pragma once

#include "frame_format.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <array>
#include <optional>

namespace zelcam_camera {

// One frame interval in 100 ns units: 30 frames per second.
constexpr REFERENCE_TIME frame_interval = 333333;

// The capabilities in the order IAMStreamConfig::GetStreamCaps lists them:
// I420, YUY2, NV12, RGB24, RGB32, each at 1920x1080, 1280x720, 640x480. The
// first is what the pin sends until a host chooses another.
constexpr int capability_count = 15;
const std::array<zelcam::picture::FrameFormat, capability_count>& capabilities();

// Fills `type` (assumed empty) with the media type of `format`; its format
// block is CoTaskMemAlloc'd and owned by `type` (free_media_type). False
// when memory ran out.
bool make_media_type(const zelcam::picture::FrameFormat& format, AM_MEDIA_TYPE& type);

// The frame layout `type` describes when it is exactly one of ours: video,
// one of our subtypes, FORMAT_VideoInfo, one of our sizes with positive
// height (bottom-up RGB, top-down YUV as their subtypes define), the bit
// count and compression of the subtype, the image size frame_bytes() when
// given, a whole-frame (or empty) source and target rectangle, and a frame
// interval of ours (within 0.1%, as hosts round it) or unspecified (0).
// Anything else: none.
std::optional<zelcam::picture::FrameFormat> format_of(const AM_MEDIA_TYPE& type);

// True when `wanted`, a possibly partial type (GUID_NULL major type, subtype
// or format type; no format block), allows `offered`.
bool partial_type_allows(const AM_MEDIA_TYPE& wanted, const AM_MEDIA_TYPE& offered);

// The capability row of `format`: VIDEO_STREAM_CONFIG_CAPS of one fixed size
// and frame rate.
VIDEO_STREAM_CONFIG_CAPS stream_caps(const zelcam::picture::FrameFormat& format);

bool same_format(const zelcam::picture::FrameFormat& a, const zelcam::picture::FrameFormat& b);

} // namespace zelcam_camera

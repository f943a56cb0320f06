// The media types of the Media Foundation source's one stream:
// uncompressed video, 30 frames per second, NV12 first, then YUY2 and
// RGB32, each at 1920x1080, 1280x720 and 640x480. RGB32 is top-down, as a
// positive MF_MT_DEFAULT_STRIDE says.
#pragma once

#include "com_ptr.h"
#include "frame_format.h"

#include <windows.h>

#include <mfidl.h>
#include <mfobjects.h>

#include <array>
#include <optional>

namespace zelcam_camera::mediafoundation {

// One frame interval in 100 ns units: 30 frames per second.
constexpr LONGLONG frame_duration = 333333;

constexpr int media_type_count = 9;

// The formats in the order the stream offers them.
const std::array<zelcam::picture::FrameFormat, media_type_count>& stream_formats();

// A new media type describing `format` (one of stream_formats()); empty
// when Media Foundation could not make one.
ComPtr<IMFMediaType> make_media_type(const zelcam::picture::FrameFormat& format);

// The format `type` asks for when it is one of ours: video, one of our
// subtypes at one of our sizes, a frame rate of 30/1 when it names one.
// Anything else: none.
std::optional<zelcam::picture::FrameFormat> format_of(IMFMediaType* type);

// format_of the current type of `descriptor`'s stream (as a client selected
// it); none when it has none or it is not one of ours.
std::optional<zelcam::picture::FrameFormat> current_format(IMFStreamDescriptor* descriptor);

// The subtype of one of our formats (whose first member is its FOURCC, or
// the D3DFORMAT of RGB32, as MFCreate2DMediaBuffer takes it).
GUID subtype_of(zelcam::picture::PixelFormat pixel);

} // namespace zelcam_camera::mediafoundation

// The enumerators a DirectShow filter hands out: of its pins and of a pin's
// media types. Each is a COM object with its own position; Clone copies it.
#pragma once

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <vector>

#include "frame_format.h"

namespace zelcam_camera {

// An enumerator of the one pin `pin` (one reference to it held while the
// enumerator lives), or null when memory ran out.
IEnumPins* new_pin_enumerator(IPin* pin);

// An enumerator of the media types of `formats`, in order, each handed out
// as a new CoTaskMemAlloc'd type; null when memory ran out.
IEnumMediaTypes* new_media_type_enumerator(std::vector<zelcam::picture::FrameFormat> formats);

} // namespace zelcam_camera

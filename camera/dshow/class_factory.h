// The class factory of the camera's source filter (ZELCAM_CAMERA_CLSID).
#pragma once

#include <unknwn.h>

namespace zelcam_camera {

// A new factory, answered as interface `iid` in `*out` (one reference for the
// caller), or an error with `*out` null.
HRESULT create_class_factory(REFIID iid, void** out);

} // namespace zelcam_camera

// The class factories of the library's COM classes: the camera's source
// filter (ZELCAM_CAMERA_CLSID) and any other class, each made by one
// function.
#pragma once

#include <unknwn.h>

namespace zelcam_camera {

// Makes one new object of a class, answered as interface `iid` in `*out`
// (one reference for the caller), or an error with `*out` null.
using ObjectMaker = HRESULT (*)(REFIID iid, void** out);

// A new factory of the source filter, answered as interface `iid` in `*out`
// (one reference for the caller), or an error with `*out` null.
HRESULT create_class_factory(REFIID iid, void** out);

// The same for a factory whose CreateInstance calls `make`.
HRESULT create_class_factory(ObjectMaker make, REFIID iid, void** out);

} // namespace zelcam_camera

// The class factory of each class the library serves: the camera's source
// filter (ZELCAM_CAMERA_CLSID) and the agent's frame producer.
#pragma once

#include <unknwn.h>

namespace zelcam_camera {

// How a factory makes one object of its class: answered as interface `iid`
// in `*out` (one reference for the caller), or an error with `*out` null.
using ObjectMaker = HRESULT (*)(REFIID iid, void** out);

// A new factory whose objects `make` makes, answered as interface `iid` in
// `*out` (one reference for the caller), or an error with `*out` null.
HRESULT create_class_factory(ObjectMaker make, REFIID iid, void** out);

} // namespace zelcam_camera

// The camera's DirectShow source filter: a live video capture source with
// one output pin (output_pin.h). Stopped, paused and running as the graph
// says; frames flow only while running. Creating one is cheap: nothing is
// loaded or rendered before the first Run.
#pragma once

#include <unknwn.h>

namespace zelcam_camera {

// The COM class of the filter this server makes: its GetClassID, and the
// one class DllGetClassObject (module.cpp) serves.
const CLSID& source_filter_clsid();

// A new filter, answered as interface `iid` in `*out` (one reference for the
// caller), or an error with `*out` null.
HRESULT create_source_filter(REFIID iid, void** out);

} // namespace zelcam_camera

// The activation object that the class factory of ZELCAM_MEDIA_SOURCE_CLSID
// answers, as Frame Server asks of a camera's class: an IMFActivate whose
// ActivateObject makes the media source (media_source.h) once and answers it
// on every later call, ShutdownObject shuts that source down and forgets
// it, DetachObject forgets it without shutting it down. Its attributes are a
// store of Media Foundation's own. Creation is cheap: the source is made on
// ActivateObject.
#pragma once

#include <windows.h>

namespace zelcam_camera::mediafoundation {

// A new activate, answered as interface `iid` in `*out` (one reference for
// the caller), or an error with `*out` null.
HRESULT create_media_source_activate(REFIID iid, void** out);

} // namespace zelcam_camera::mediafoundation

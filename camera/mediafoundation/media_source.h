// The camera's Media Foundation source, as Frame Server runs it for every
// program that opens the Frame Server camera: IMFMediaSourceEx (events from
// MFCreateEventQueue), IKsControl, IMFGetService and
// IMFSampleAllocatorControl (the host's allocator used from the next Start
// when it is an IMFVideoSampleAllocatorEx). One live video stream
// (media_stream.h) of the types in mf_media_types.h.
//
// Start sends MENewStream (the first time) or MEUpdatedStream, then
// MESourceStarted; the stream sends MEStreamStarted. Stop sends
// MEStreamStopped and MESourceStopped. There is no Pause
// (MF_E_INVALID_STATE_TRANSITION) and no end of stream. After Shutdown every
// call answers MF_E_SHUTDOWN. Creation is cheap, as Frame Server creates
// sources it never starts: no thread, file or channel before Start.
#pragma once

#include <windows.h>

namespace zelcam_camera::mediafoundation {

// A new source, answered as interface `iid` in `*out` (one reference for
// the caller), or an error with `*out` null.
HRESULT create_media_source(REFIID iid, void** out);

} // namespace zelcam_camera::mediafoundation

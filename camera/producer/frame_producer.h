// The camera library's private frame producer: the DirectShow camera's
// frames (camera/frames/frame_source.h: the user's settings, webcam, cut-out
// and the session's one webcam) in a format asked for, for the agent
// (zelcam-agent.exe), which hands them to the Media Foundation source. The
// agent loads zelcam.dll from its own folder and gets the class
// (ZELCAM_FRAME_PRODUCER_CLSID_INIT) from its DllGetClassObject, never from
// the registry, and the interface below from the class. Shared by the
// library and the agent.
#pragma once

#include <unknwn.h>

namespace zelcam_camera {

// {F6BBCF78-9536-4141-BCF2-6992562137FF}
inline constexpr IID frame_producer_iid = {0xf6bbcf78, 0x9536, 0x4141, {0xbc, 0xf2, 0x69, 0x92, 0x56, 0x21, 0x37, 0xff}};

// Not thread-affine: any thread may call, one call at a time or several
// (each call is serialised inside). Every method catches everything.
class IFrameProducer : public IUnknown {
public:
    // Starts making frames of `pixel` (a zelcam::picture::PixelFormat),
    // `width` x `height` (1..1920 x 1..1080): the webcam opens and the model
    // runs only from here on, as for a streaming DirectShow camera. The first
    // frame is there when it returns. Again with another format: the frames
    // of the new one. E_INVALIDARG for a format out of range, E_OUTOFMEMORY.
    virtual HRESULT STDMETHODCALLTYPE Start(UINT32 pixel, UINT32 width, UINT32 height) = 0;
    // Copies the newest frame, exactly `size` bytes (frame_bytes of the
    // format started; the camera's layout: RGB bottom-up) to `bytes`, and the
    // blur level of the user's settings (0..10, read at most every 250 ms)
    // to `*level`. E_POINTER, E_INVALIDARG when `size` is not the frame's,
    // E_UNEXPECTED when not started.
    virtual HRESULT STDMETHODCALLTYPE CopyNewest(BYTE* bytes, UINT32 size, INT32* level) = 0;
    // Stops the frames: webcam closed, model stopped (within the frame
    // source's bounded wait). S_OK also when not started.
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;

protected:
    ~IFrameProducer() = default;
};

// A new producer, answered as interface `iid` in `*out` (one reference for
// the caller), or an error with `*out` null. In the library only.
HRESULT create_frame_producer(REFIID iid, void** out);

} // namespace zelcam_camera

// The one stream of the Media Foundation source (IMFMediaStream2): its
// events, RequestSample, and its own state, which Frame Server may set
// apart from the source's (SetStreamState: running or stopped, never
// paused). Started and stopped by its source; it reaches its source only
// through a SourceLink that the source cuts when it ends, so that neither
// keeps the other alive.
#pragma once

#include "com_ptr.h"
#include "frame_format.h"
#include "mf_declarations.h"
#include "module.h"
#include "stream_worker.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace zelcam_camera::mediafoundation {

// What a stream asks of its source.
class StreamOwner {
public:
    // A new reference to the source, or empty once it is ending.
    virtual ComPtr<IMFMediaSource> share_source() = 0;

protected:
    ~StreamOwner() = default;
};

struct SourceLink {
    std::mutex gate;               // guards owner
    StreamOwner* owner = nullptr;  // null once the source ends
};

class MediaStream final : public IMFMediaStream2 {
public:
    // A new stream (one reference, the caller's) of `descriptor`; empty when
    // its event queue could not be made.
    static ComPtr<MediaStream> make(std::shared_ptr<SourceLink> link, ComPtr<IMFStreamDescriptor> descriptor);

    // The source's calls. start() begins (or, in another format or with
    // another allocator, begins again) serving requests, with samples from
    // `provided` when given (StreamWorker::start), and queues
    // MEStreamStarted with `time`;
    // MF_E_SHUTDOWN after shutdown(), E_OUTOFMEMORY when no thread could be
    // made. stop() ends serving (requests still waiting are dropped) and
    // queues MEStreamStopped when it ran. shutdown() stops and ends the
    // event queue: every call afterwards answers MF_E_SHUTDOWN.
    HRESULT start(const zelcam::picture::FrameFormat& format, MFTIME time, ComPtr<IMFVideoSampleAllocatorEx> provided);
    void stop();
    void shutdown();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                         const PROPVARIANT* value) override;

    // IMFMediaStream
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) override;
    HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
    // A request while the stream is not running answers
    // MF_E_MEDIA_SOURCE_WRONGSTATE; one beyond StreamWorker::max_pending
    // waiting answers MF_E_NOTACCEPTING.
    HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) override;

    // IMFMediaStream2: RUNNING starts in the descriptor's current type,
    // STOPPED stops, PAUSED answers MF_E_INVALID_STATE_TRANSITION.
    HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE state) override;
    HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* state) override;

private:
    MediaStream(std::shared_ptr<SourceLink> link, ComPtr<IMFStreamDescriptor> descriptor,
                ComPtr<IMFMediaEventQueue> events);
    ~MediaStream();

    HRESULT start_locked(const zelcam::picture::FrameFormat& format, MFTIME time);
    ComPtr<IMFVideoSampleAllocatorEx> provided_; // the host's allocator, as the source last passed it
    void stop_locked();
    ComPtr<IMFMediaEventQueue> live_events();

    ObjectCount count_;
    std::atomic<long> references_{1};
    const std::shared_ptr<SourceLink> link_;
    const ComPtr<IMFStreamDescriptor> descriptor_;

    std::mutex gate_; // guards what follows
    ComPtr<IMFMediaEventQueue> events_;
    bool shut_down_ = false;
    bool running_ = false;
    zelcam::picture::FrameFormat format_{};
    StreamWorker worker_;
};

} // namespace zelcam_camera::mediafoundation

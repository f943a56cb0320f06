// One streaming run of the Media Foundation source's stream: the thread that
// answers RequestSample. Each request gets one sample (from a pool: the
// allocator the host provided, or one of MFCreateVideoSampleAllocatorEx's
// own of system-memory samples; when all of them are out, MFCreateSample
// with one MFCreate2DMediaBuffer) holding the channel's newest frame, or the fallback
// picture when there is none fresh, stamped with the QPC clock
// (MFGetSystemTime, 100 ns units), strictly increasing, lasting one frame
// interval, carrying the request's token (MFSampleExtension_Token), and
// queued as MEMediaSample on the stream's event queue. Requests are served
// in order, paced at 30 per second: a sample is queued no earlier than its
// due time, due times one interval apart (after a pause of the requests, half
// an interval after the previous sample at the earliest). Nothing waits
// unbounded and nothing polls: the thread sleeps on events with timeouts.
#pragma once

#include "com_ptr.h"
#include "frame_format.h"

#include <windows.h>

#include <mfidl.h>
#include <mfobjects.h>

#include <cstddef>
#include <memory>

namespace zelcam_camera::mediafoundation {

class StreamWorker {
public:
    StreamWorker() = default;
    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;
    ~StreamWorker(); // stop()

    // Starts serving requests in `format` (one of stream_formats()) onto
    // `events`, with samples from `provided` when it is given and takes the
    // format (it is initialised for it, and left so); false when its thread
    // or events could not be made. Only while not running.
    bool start(const zelcam::picture::FrameFormat& format, ComPtr<IMFMediaEventQueue> events,
               ComPtr<IMFVideoSampleAllocatorEx> provided);

    // Queues one request with its token (may be empty); false when
    // max_pending requests wait already or nothing runs.
    bool request(ComPtr<IUnknown> token);

    // Ends the run and drops the requests still waiting: once it returns no
    // sample of this run is queued any more. The thread is waited for at
    // most stop_wait_ms (it never blocks for longer than a copy); one that
    // has not ended by then ends by itself, holding what it uses and this
    // library until it does. Harmless when nothing runs.
    void stop();

    bool running() const { return run_ != nullptr; }

    static constexpr std::size_t max_pending = 16;
    static constexpr DWORD stop_wait_ms = 2000;

private:
    struct Run;
    std::shared_ptr<Run> run_;
};

} // namespace zelcam_camera::mediafoundation

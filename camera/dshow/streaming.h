// The streaming thread of a running capture pin: it prepares the frames of
// the connected format (FrameSource) and delivers one sample per frame
// interval, at clock time start + n * frame_interval for frame n, with
// stream times [n, n + 1) * frame_interval, so that the rate never drifts
// from the clock. Frames due more than a few intervals ago (downstream held
// the stream up) are left out: the stream goes on with the frame due now.
#pragma once

#include "com_ptr.h"
#include "frame_format.h"
#include "unique_handle.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <thread>

namespace zelcam_camera {

struct StreamTarget {
    ComPtr<IMemAllocator> allocator; // committed by the caller before start()
    ComPtr<IMemInputPin> input;      // the connected downstream pin
    zelcam::picture::FrameFormat format;
    ComPtr<IReferenceClock> clock;   // the graph's clock; empty: none
    REFERENCE_TIME start = 0;        // the time given to Run (clock time of stream time 0)
};

class Streamer {
public:
    Streamer() = default;
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;
    // Stops and joins a thread still running.
    ~Streamer();

    // Starts delivering to `target`; false when the thread could not start.
    // Only while not running.
    bool start(StreamTarget target);

    // Ends delivery: no sample is delivered once it returns. Decommits the
    // allocator first, so that a thread waiting for a buffer downstream
    // still holds returns at once, then joins the thread. Harmless when
    // nothing runs.
    void stop();

    bool running() const { return thread_.joinable(); }

private:
    // `origin`: the performance counter at start(), time 0 without a clock.
    void run(const StreamTarget& target, long long origin);

    StreamTarget target_;
    UniqueHandle stop_event_;
    std::thread thread_;
};

} // namespace zelcam_camera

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

#include <memory>
#include <vector>

namespace zelcam_camera {

struct StreamTarget {
    ComPtr<IMemAllocator> allocator; // committed by the caller before start()
    ComPtr<IMemInputPin> input;      // the connected downstream pin
    zelcam::picture::FrameFormat format;
    ComPtr<IReferenceClock> clock;   // the graph's clock; empty: none
    REFERENCE_TIME start = 0;        // the time given to Run (clock time of stream time 0)
};

// Starts and ends one streaming thread at a time. A state change of the
// filter never waits on downstream: a thread inside downstream's Receive
// (a paused renderer holds it until it is run, flushed or stopped) is left
// to come back by itself. Each thread owns what it touches (its target, its
// frames, its events) and holds the library while it runs, so it may outlive
// this object and the filter.
class Streamer {
public:
    Streamer() = default;
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;
    // Stops as stop_and_wait() does.
    ~Streamer();

    // Starts delivering to `target`; false when the thread could not start.
    // Only while not running.
    bool start(StreamTarget target);

    // Ends delivery: once it returns, no new sample is delivered. A thread
    // waiting for its next frame or for a buffer (the allocator is
    // decommitted) ends at once and is waited for, as is one preparing a
    // frame, at most stop_wait_ms; one inside downstream's Receive is not
    // waited for (what Pause needs), and ends when Receive returns.
    // Harmless when nothing runs.
    void stop();

    // stop(), then waits for every thread this object started that has not
    // ended yet, one inside Receive included, at most stop_wait_ms in all:
    // what Stop and a change of connection need, so that no sample of the
    // old stream arrives after them. A graph stops downstream before its
    // source, so such a Receive is returning by then; one that is not (a
    // broken downstream) is left to end by itself.
    void stop_and_wait();

    bool running() const { return run_ != nullptr; }

    // The longest stop() and stop_and_wait() wait, in milliseconds: a frame
    // is prepared in a few tens of them.
    static constexpr unsigned long stop_wait_ms = 2000;

private:
    struct Run;
    std::shared_ptr<Run> run_;
    std::vector<std::shared_ptr<Run>> leaving_; // stopped, their threads perhaps not ended
};
} // namespace zelcam_camera

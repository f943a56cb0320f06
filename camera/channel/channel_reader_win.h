// The Media Foundation source's end of the frame channel (frame_channel.h):
// it makes the channel's section for the active console session, asks the
// agent of that session for frames of one format and copies the newest one
// when it is fresh. Never throws, never waits for the agent; what the agent
// or anyone else wrote into the channel can only make copy_newest false.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "frame_format.h"
#include "unique_handle.h"

namespace zelcam_camera::channel {

class FrameChannelReader {
public:
    // No thread and no object: Frame Server makes sources it never starts.
    explicit FrameChannelReader(const zelcam::picture::FrameFormat& format);
    FrameChannelReader(const FrameChannelReader&) = delete;
    FrameChannelReader& operator=(const FrameChannelReader&) = delete;
    ~FrameChannelReader(); // stop() if started

    // Chooses the active console session (at each start), makes or opens its
    // section (user, SYSTEM and LocalService only), posts the request to
    // stream and wakes that session's agent.
    void start() noexcept;
    // Posts the request to stop and wakes the agent.
    void stop() noexcept;
    // Copies the newest agent frame of this format (frame_bytes(format)
    // bytes, the channel's layout: the camera's FrameFormat) to `out`; false
    // when there is none published in the last second (no agent, stale, torn,
    // another format, a channel that is not ours): then `out` may hold
    // anything. Each call is the source's heartbeat; while it streams with
    // no fresh frame it wakes the agent at most once a second, and tries
    // again once a second to make the section if that failed at start.
    bool copy_newest(std::uint8_t* out) noexcept;
    // The blur level the agent last wrote (0..10); 0 when no agent ever did.
    int level() const noexcept;

private:
    void open_channel();
    void close_channel();
    void wake();

    zelcam::picture::FrameFormat format_;
    mutable std::mutex lock_;
    bool started_ = false;
    DWORD session_ = 0;
    UniqueHandle section_;
    std::uint8_t* view_ = nullptr;
    std::size_t size_ = 0;
    UniqueHandle wake_;
    ULONGLONG woken_ms_ = 0;
    ULONGLONG opened_ms_ = 0;
};

} // namespace zelcam_camera::channel

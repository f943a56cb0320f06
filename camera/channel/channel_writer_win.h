// The agent's end of the frame channel (frame_channel.h): the session's wake
// event, which the agent makes and the source sets, and the section, which
// the source makes and the agent opens, mapped for writing frames.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "unique_handle.h"

namespace zelcam_camera::channel {

class ChannelWriter {
public:
    // Makes (or opens, when this session's agent made it before) the wake
    // event of `session` (channel_objects_win.h: wake_security); no section
    // yet.
    explicit ChannelWriter(DWORD session);
    ChannelWriter(const ChannelWriter&) = delete;
    ChannelWriter& operator=(const ChannelWriter&) = delete;
    ~ChannelWriter(); // unmaps

    // Set by the source when it starts or stops streaming, and while it
    // streams without fresh frames; null when it could not be made.
    HANDLE wake_event() const { return wake_.get(); }

    // Opens and maps the session's section when it is there and owned by
    // LocalService, SYSTEM or this user (owned_by_trusted_party); true when
    // it is mapped, already or now.
    bool open();
    // Unmaps it, so that a source made anew is found afresh.
    void close();

    // The mapped block and its size (the whole view: a section someone else
    // made may be of any size); null and 0 while closed.
    std::uint8_t* data() const { return view_; }
    std::size_t size() const { return size_; }

private:
    DWORD session_;
    UniqueHandle wake_;
    UniqueHandle section_;
    std::uint8_t* view_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace zelcam_camera::channel

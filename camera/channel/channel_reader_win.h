// The Media Foundation source's side of the frame channel: the newest frame
// that the agent in the user's session made, in the source's format.
#pragma once

#include <cstdint>

#include "frame_format.h"

namespace zelcam_camera::channel {

class FrameChannelReader {
public:
    // No thread, no object: Frame Server creates sources it never starts.
    explicit FrameChannelReader(const zelcam::picture::FrameFormat& format);
    FrameChannelReader(const FrameChannelReader&) = delete;
    FrameChannelReader& operator=(const FrameChannelReader&) = delete;
    ~FrameChannelReader(); // stop() if started

    void start() noexcept;
    void stop() noexcept;
    // Copies the newest agent frame of this format (frame_bytes(format)
    // bytes, channel layout) to `out`; false when there is none fresh (then
    // `out` may hold anything).
    bool copy_newest(std::uint8_t* out) noexcept;
    int level() const noexcept; // 0..10

private:
    zelcam::picture::FrameFormat format_;
};

} // namespace zelcam_camera::channel

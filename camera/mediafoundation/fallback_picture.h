// What the Media Foundation source shows when the frame channel has no
// fresh frame: the built-in picture at the blur level the agent last
// wrote, as one frame of the stream's format in the camera's own layout
// (frame_format.h). Rendered again only when the format or the level
// changes, never once per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_format.h"

namespace zelcam_camera::mediafoundation {

class FallbackPicture {
public:
    // frame_bytes(format) bytes, valid until the next call; renders first
    // when `format` or `level` (clamped to 0..10) differs from the last
    // call's. Throws std::bad_alloc when memory runs out.
    const std::uint8_t* frame(const zelcam::picture::FrameFormat& format, int level);

private:
    std::vector<std::uint8_t> frame_;
    zelcam::picture::FrameFormat format_{};
    int level_ = -1;
};

} // namespace zelcam_camera::mediafoundation

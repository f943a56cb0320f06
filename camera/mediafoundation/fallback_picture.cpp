#include "fallback_picture.h"

#include "picture_loader.h"
#include "render.h"

#include <algorithm>

namespace zelcam_camera::mediafoundation {

const std::uint8_t* FallbackPicture::frame(const zelcam::picture::FrameFormat& format, int level) {
    level = std::clamp(level, 0, 10);
    const bool same = level == level_ && format.pixel == format_.pixel && format.width == format_.width &&
                      format.height == format_.height;
    if (!same) {
        level_ = -1; // a render that throws leaves nothing that looks current
        frame_.resize(zelcam::picture::frame_bytes(format));
        zelcam::picture::render_frame(builtin_picture(), level, format, frame_.data());
        format_ = format;
        level_ = level;
    }
    return frame_.data();
}

} // namespace zelcam_camera::mediafoundation

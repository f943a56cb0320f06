// The whole frame from a picture.
#include <algorithm>

#include "render.h"

namespace zelcam::picture {

void render_frame(const Image& picture, int blur_level, const FrameFormat& format, std::uint8_t* out) {
    Image frame = cover(picture, format.width, format.height);
    blur(frame, std::clamp(blur_level, 0, 10));
    convert(frame, format, out);
}

} // namespace zelcam::picture

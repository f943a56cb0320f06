#include "frame_format.h"

namespace zelcam::picture {

std::size_t frame_bytes(const FrameFormat& format) {
    const auto width = static_cast<std::size_t>(format.width);
    const auto height = static_cast<std::size_t>(format.height);
    const std::size_t chroma = (width + 1) / 2 * ((height + 1) / 2);
    switch (format.pixel) {
    case PixelFormat::i420:
    case PixelFormat::nv12: return width * height + 2 * chroma;
    case PixelFormat::yuy2: return (width + 1) / 2 * 4 * height;
    case PixelFormat::rgb24: return (width * 3 + 3) / 4 * 4 * height;
    case PixelFormat::rgb32: return width * 4 * height;
    }
    return 0;
}

} // namespace zelcam::picture

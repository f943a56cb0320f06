#include "frame_copy.h"

#include <cstring>

namespace zelcam_camera::mediafoundation {

using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;

std::size_t row_bytes(const FrameFormat& format) {
    const auto width = static_cast<std::size_t>(format.width);
    switch (format.pixel) {
    case PixelFormat::nv12:
        return width;
    case PixelFormat::yuy2:
        return (width + 1) / 2 * 4;
    case PixelFormat::rgb32:
        return width * 4;
    default:
        return 0;
    }
}

int buffer_rows(const FrameFormat& format) {
    return format.pixel == PixelFormat::nv12 ? format.height + (format.height + 1) / 2 : format.height;
}

bool copy_frame_to_buffer(const std::uint8_t* frame, const FrameFormat& format, std::uint8_t* top_row,
                          std::ptrdiff_t pitch) {
    const std::size_t row = row_bytes(format);
    const std::size_t reach = pitch < 0 ? static_cast<std::size_t>(-pitch) : static_cast<std::size_t>(pitch);
    if (row == 0 || reach < row) return false;
    const int rows = buffer_rows(format);
    const bool flip = format.pixel == PixelFormat::rgb32;
    for (int y = 0; y < rows; ++y) {
        const int from = flip ? rows - 1 - y : y;
        std::memcpy(top_row + static_cast<std::ptrdiff_t>(y) * pitch, frame + static_cast<std::size_t>(from) * row,
                    row);
    }
    return true;
}

} // namespace zelcam_camera::mediafoundation

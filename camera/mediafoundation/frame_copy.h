// Frames of the camera's own layout (frame_format.h: RGB bottom-up, as
// DirectShow has it) copied into a Media Foundation video buffer, whose
// rows are top-down from its first row with any pitch (negative for a
// buffer stored bottom-up), planes one after the other with the same
// pitch. Plain C++, no <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_format.h"

namespace zelcam_camera::mediafoundation {

// Bytes of one row of the first plane of `format`.
std::size_t row_bytes(const zelcam::picture::FrameFormat& format);

// Rows of all planes of `format` in a buffer: the height, and half of it
// again for NV12's chroma.
int buffer_rows(const zelcam::picture::FrameFormat& format);

// Copies `frame` (frame_bytes(format) bytes) to the buffer whose top row
// starts at `top_row`, `pitch` bytes from one row to the next (at least
// row_bytes(format) either way). NV12 and YUY2 are copied as they are, RGB32
// turned top-down (the frame's last row first). False, and nothing
// written, for a pitch too small or another pixel format.
bool copy_frame_to_buffer(const std::uint8_t* frame, const zelcam::picture::FrameFormat& format,
                          std::uint8_t* top_row, std::ptrdiff_t pitch);

} // namespace zelcam_camera::mediafoundation

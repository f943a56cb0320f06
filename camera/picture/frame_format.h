// The frame layouts the camera sends, as DirectShow describes them in a
// VIDEOINFOHEADER. Plain C++, no <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelcam::picture {

// The uncompressed types the camera offers. YUV types use the video range of
// webcams (ITU-R BT.601, luma 16-235, chroma 16-240); RGB types are bottom-up
// DIBs (the last row of the picture first), as a positive biHeight says.
enum class PixelFormat {
    i420,  // planar Y, then U and V at half width and height
    yuy2,  // packed Y0 U Y1 V
    nv12,  // planar Y, then interleaved U V at half width and height
    rgb24, // B G R, rows padded to a multiple of 4 bytes
    rgb32, // B G R X, X = 255
};

struct FrameFormat {
    PixelFormat pixel = PixelFormat::i420;
    int width = 0;  // at least 1
    int height = 0; // at least 1
};

// Bytes of one frame of `format` (biSizeImage). Chroma planes of an odd
// width or height round up: (width + 1) / 2 by (height + 1) / 2 samples;
// a YUY2 row of odd width holds (width + 1) / 2 pairs.
std::size_t frame_bytes(const FrameFormat& format);

} // namespace zelcam::picture

// Picture files for the camera's tests, read and written with Windows Imaging
// Component: a picture decoded the way the camera decodes one, and frames
// saved as PNG for a person to look at. COM must be set up on the calling
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame_readback.h"
#include "image.h"

namespace camera_host {

// The first frame of the picture file at `path` as 32-bit blue-green-red
// pixels, top-down; nullopt when WIC cannot decode it.
std::optional<zelcam::picture::Image> decode_picture(const std::wstring& path);

// Writes `rgb` (width x height, 3 bytes a pixel in the order red, green,
// blue, rows top-down) as a PNG file; false on failure.
bool write_png(const std::wstring& path, int width, int height, const std::vector<std::uint8_t>& rgb);

// Writes `frame` as <folder>\<name>.png, creating `folder` (not its
// parents) when it is not there; false on failure.
bool save_frame_png(const std::wstring& folder, const std::string& name, const RgbFrame& frame);

} // namespace camera_host

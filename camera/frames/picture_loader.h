// The pictures a camera shows, decoded with Windows Imaging Component (PNG,
// JPEG, BMP, GIF, TIFF). COM is set up inside each call and left as found.
#pragma once

#include <optional>
#include <string>

#include "image.h"

namespace zelcam_camera {

// The picture file at `path` (narrow, system code page, as stored by
// zel_cam_set_bg_image), its first frame, flattened over black where it is
// transparent. nullopt for anything that cannot be used: missing, a folder,
// not a file on a disk (a device such as CON, a pipe such as \\.\pipe\x),
// corrupt, or too large to keep in memory sensibly. Never blocks on a device
// or a pipe.
std::optional<zelcam::picture::Image> load_picture_file(const std::string& path);

// The built-in picture (the dark blue field with the white mark, resource
// 1001 of this library), decoded; also what every unusable picture gives.
const zelcam::picture::Image& builtin_picture();

} // namespace zelcam_camera

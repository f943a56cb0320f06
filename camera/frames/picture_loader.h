// The pictures a camera shows, decoded with Windows Imaging Component (PNG,
// JPEG, BMP, GIF, TIFF). COM is set up inside each call and left as found.
#pragma once

#include <cstdint>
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

// What shows that the picture file at `path` was changed or replaced: its
// size and last write time. nullopt for a path that names no file on a disk;
// nothing is opened to find out, so a device or a pipe is never touched.
struct PictureStamp {
    std::uint64_t size = 0;
    std::uint64_t written = 0; // FILETIME, 100 ns units
    bool operator==(const PictureStamp& other) const { return size == other.size && written == other.written; }
    bool operator!=(const PictureStamp& other) const { return !(*this == other); }
};
std::optional<PictureStamp> picture_stamp(const std::string& path);

// The built-in picture (the dark blue field with the white mark, resource
// 1001 of this library), decoded; also what every unusable picture gives.
const zelcam::picture::Image& builtin_picture();

} // namespace zelcam_camera

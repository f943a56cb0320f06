// The orientation a camera records in a photo (the TIFF and Exif tag 274),
// and turning a decoded picture upright by it. Plain C++, no <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"

namespace zelcam_camera {

// The orientation tag of a JPEG (its Exif block) or TIFF file held in
// `data`: 1 to 8, as the tag defines them (1: upright; 6: turn 90 degrees
// clockwise to show). 1 for any other file, no tag, or a damaged block.
int stored_orientation(const std::uint8_t* data, std::size_t size);

// Whether an image of that orientation is shown with width and height
// exchanged (5 to 8).
inline bool turns_sideways(int orientation) { return orientation >= 5 && orientation <= 8; }

// `image` as it is meant to be seen, for a picture stored with
// `orientation`; 1 and unknown values leave it as it is.
void show_upright(zelcam::picture::Image& image, int orientation);

} // namespace zelcam_camera

// blur() with its working memory kept by the caller, for frame after frame
// of one size without allocating. Internal to the picture pipeline.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"

namespace zelcam::picture {

// Sized on first use for an image size; reused as long as the size stays.
struct BlurScratch {
    std::vector<std::uint16_t> across;
    std::vector<std::uint16_t> line16, a16, b16;
    std::vector<std::int32_t> line32, a32, b32;
};

// Exactly blur(image, level), in `scratch`'s memory.
void blur(Image& image, int level, BlurScratch& scratch);

} // namespace zelcam::picture

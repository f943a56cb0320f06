// blur() with its working memory kept by the caller, for frame after frame
// of one size without allocating. Internal to the picture pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "image.h"

namespace zelcam::picture {

// Sized on first use for an image size; reused as long as the size stays.
struct BlurScratch {
    // The passes across, for the passes down: every value written before it
    // is read, so it is never cleared (16 MB for a 1080p frame).
    std::unique_ptr<std::uint16_t[]> across;
    std::size_t across_size = 0;
    std::vector<std::uint16_t> line16, a16, b16;
    std::vector<std::int32_t> line32, a32, b32;
};

// Exactly blur(image, level), in `scratch`'s memory.
void blur(Image& image, int level, BlurScratch& scratch);

} // namespace zelcam::picture

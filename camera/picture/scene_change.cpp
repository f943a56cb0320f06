// A count of changed pixels rather than a mean difference: a hand that moves
// changes a few hundred pixels a lot, which a mean over the 36,864 of them
// would dilute below the noise of all the others.
#include "scene_change.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace zelcam::picture {

namespace {
constexpr std::size_t pixels = static_cast<std::size_t>(mask_width) * mask_height;
}

SceneChange::SceneChange(SceneChangeSettings settings) : settings_(settings), inferred_(pixels * 3) {
    settings_.pixel_change = std::max(settings_.pixel_change, 0.0f);
    settings_.changed_pixels = std::max(settings_.changed_pixels, 0);
    settings_.most_skipped = std::max(settings_.most_skipped, 0);
}

bool SceneChange::needs_inference(const float* rgb) {
    bool due = !has_inferred_ || skipped_ >= settings_.most_skipped;
    if (!due) {
        int changed = 0;
        for (std::size_t i = 0; i < pixels * 3 && !due; i += 3) {
            const float d = std::fabs(rgb[i] - inferred_[i]) + std::fabs(rgb[i + 1] - inferred_[i + 1]) +
                            std::fabs(rgb[i + 2] - inferred_[i + 2]);
            // Written so that a NaN counts as changed.
            if (!(d <= settings_.pixel_change)) due = ++changed > settings_.changed_pixels;
        }
    }
    if (!due) {
        ++skipped_;
        return false;
    }
    std::memcpy(inferred_.data(), rgb, inferred_.size() * sizeof(float));
    has_inferred_ = true;
    skipped_ = 0;
    return true;
}

} // namespace zelcam::picture

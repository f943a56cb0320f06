#include "mask_crop.h"

#include <algorithm>
#include <cstddef>

#include "live_frame.h"

namespace zelcam_camera::sharing {
namespace {

using zelcam::picture::mask_height;
using zelcam::picture::mask_width;

template <int channels>
void crop(const float* whole, int webcam_width, int webcam_height, int out_width, int out_height, float* out) {
    if (shows_whole_frame(webcam_width, webcam_height, out_width, out_height)) {
        // The sampling below would land on each pixel's own centre, give or
        // take a rounding: exactly the same values, without it.
        std::copy(whole, whole + static_cast<std::size_t>(mask_width) * mask_height * channels, out);
        return;
    }
    const double scale = std::max(static_cast<double>(out_width) / webcam_width,
                                  static_cast<double>(out_height) / webcam_height);
    // The part shown, as fractions of the webcam frame: centred, as cover crops.
    const double shown_x = std::min(1.0, out_width / scale / webcam_width);
    const double shown_y = std::min(1.0, out_height / scale / webcam_height);
    const double x0 = (1.0 - shown_x) / 2, y0 = (1.0 - shown_y) / 2;
    for (int j = 0; j < mask_height; ++j) {
        const double v = std::clamp((y0 + (j + 0.5) / mask_height * shown_y) * mask_height - 0.5, 0.0,
                                    mask_height - 1.0);
        const int r0 = static_cast<int>(v);
        const int r1 = std::min(r0 + 1, mask_height - 1);
        const auto fy = static_cast<float>(v - r0);
        for (int i = 0; i < mask_width; ++i) {
            const double u = std::clamp((x0 + (i + 0.5) / mask_width * shown_x) * mask_width - 0.5, 0.0,
                                        mask_width - 1.0);
            const int c0 = static_cast<int>(u);
            const int c1 = std::min(c0 + 1, mask_width - 1);
            const auto fx = static_cast<float>(u - c0);
            for (int c = 0; c < channels; ++c) {
                const auto at = [&](int row, int column) { return whole[(row * mask_width + column) * channels + c]; };
                const float top = at(r0, c0) * (1 - fx) + at(r0, c1) * fx;
                const float bottom = at(r1, c0) * (1 - fx) + at(r1, c1) * fx;
                out[(j * mask_width + i) * channels + c] = top * (1 - fy) + bottom * fy;
            }
        }
    }
}

} // namespace

zelcam::picture::Window window_in_output(const zelcam::picture::Window& window, int webcam_width, int webcam_height,
                                         int out_width, int out_height) {
    const zelcam::picture::Window w = window.empty()
        ? zelcam::picture::Window{0, 0, static_cast<double>(webcam_width), static_cast<double>(webcam_height)}
        : window;
    const double scale = std::max(static_cast<double>(out_width) / webcam_width,
                                  static_cast<double>(out_height) / webcam_height);
    // The webcam frame's centre on the output's centre, as cover crops.
    const double x0 = (out_width - webcam_width * scale) / 2, y0 = (out_height - webcam_height * scale) / 2;
    return {x0 + w.left * scale, y0 + w.top * scale, x0 + w.right * scale, y0 + w.bottom * scale};
}

bool shows_whole_frame(int webcam_width, int webcam_height, int out_width, int out_height) {
    return static_cast<long long>(out_width) * webcam_height == static_cast<long long>(out_height) * webcam_width;
}

void crop_mask(const float* whole, int webcam_width, int webcam_height, int out_width, int out_height, float* out) {
    crop<1>(whole, webcam_width, webcam_height, out_width, out_height, out);
}

void crop_guide(const float* whole, int webcam_width, int webcam_height, int out_width, int out_height, float* out) {
    crop<3>(whole, webcam_width, webcam_height, out_width, out_height, out);
}

} // namespace zelcam_camera::sharing

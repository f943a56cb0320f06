// The person mask brought to the frame's size with the frame as its guide,
// so that the cut-out's edge sits on the picture's own edges (hair, the
// outline of a shoulder against a flag) rather than on the mask's coarse
// grid. Plain C++ over planes, no <windows.h>.
//
// The method is a guided filter fitted at the mask's size and applied at the
// frame's: in each window of the small frame, the mask is taken as a linear
// function of the colour, alpha = a . (R, G, B) + b, fitted by least squares
// with a ridge term `eps` (a flat window gives a = 0: the window's mean
// mask). The windows' a and b are averaged, upsampled linearly to the frame
// and applied there to each pixel's own colour. A contrast stretch about 0.5
// (`contrast`) then narrows what is left of the mask's own ramp where the
// picture has no edge to follow. A mask of all 1 gives weight 256 and a mask
// of all 0 weight 0 everywhere, exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"

namespace zelcam::picture {

struct GuideSettings {
    int radius = 2;         // window radius, in mask pixels
    float eps = 0.002f;     // ridge term, in squared colour units (0..1)
    float contrast = 3.0f;  // slope of the final stretch about 0.5
};

class GuidedMask {
public:
    // For frames of width x height pixels and masks of mask_width x
    // mask_height values. Allocates here only.
    GuidedMask(int width, int height, int mask_width, int mask_height, GuideSettings settings = {});

    // Fits the models: `guide` is the frame scaled to the mask's size (BGRX
    // bytes), `mask` mask_width * mask_height values in [0, 1] (values
    // outside are clamped), rows top-down.
    void fit(const Image& guide, const float* mask);

    // Blend weights 0..256 of frame row y (top-down) from that row's BGRX
    // pixels, after fit().
    void row_weights(int y, const std::uint8_t* frame_row, std::uint16_t* weights) const;

private:
    int width_, height_, mask_width_, mask_height_;
    GuideSettings settings_;
    // Planes at the mask's size: the guide's colours, the mask, their
    // products, their window means, and box-filter scratch; the reciprocal
    // of each window's size across and down.
    std::vector<float> planes_, means_, line_, across_scale_, down_scale_, padded_;
    // Each frame column's lower mask column and the weight of the next; each
    // frame row's likewise.
    std::vector<int> x0_, y0_;
    std::vector<float> fx_, fy_;
    // The four coefficients (weight per blue, green and red byte, offset) of
    // one mask row, side by side per mask pixel; of each mask row,
    // upsampled across to the frame's width, one plane each.
    std::vector<float> quads_, wide_;
};

} // namespace zelcam::picture

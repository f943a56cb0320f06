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

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image.h"

namespace zelcam::picture {

// Raised to at least 0, 1e-6 and 1 where below.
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
    // outside are clamped, NaN taken as 0), rows top-down.
    void fit(const Image& guide, const float* mask);

    // Where the mask lies in the frame: `window` (in frame pixels), the whole
    // frame until set; outside it every weight is 0. An empty window is the
    // whole frame. Allocates nothing.
    void place(const Window& window);

    // Blend weights 0..256 of frame row y (top-down) from that row's BGRX
    // pixels, after fit(). Fastest with the rows in order, top-down: the
    // coefficients of two mask rows are kept widened to the frame's width.
    void row_weights(int y, const std::uint8_t* frame_row, std::uint16_t* weights);

    // The same weights for a smaller picture of the same frame, `width` x
    // `height` (the frame halved, say), the window scaled with it: its rows
    // go to small_row_weights(). Allocates only for a size wider or taller
    // than any before.
    void small_size(int width, int height);
    void small_row_weights(int y, const std::uint8_t* row, std::uint16_t* weights);

    // The first and one past the last frame row inside the window.
    int first_row() const { return frame_.rows[0]; }
    int end_row() const { return frame_.rows[1]; }

private:
    // The mask's coefficients spread over one plane (the frame, or a smaller
    // picture of it): each column's lower mask column and the weight of the
    // next, each row's likewise, the columns and rows inside the window;
    // two mask rows' coefficients at the plane's width and which rows they
    // are (-1 none); the step from one to the next, and from which row.
    struct Spread {
        int width = 0, height = 0;
        int columns[2] = {0, 0}, rows[2] = {0, 0};
        std::vector<int> x0, y0;
        std::vector<float> fx, fy;
        std::vector<float> wide, steps;
        long wide_rows[2] = {-1, -1};
        long steps_row = -1;
    };
    void resize(Spread& spread, int width, int height);
    void place(Spread& spread, const Window& window);
    const float* wide_row(Spread& spread, std::size_t row);
    void weights_of(Spread& spread, int y, const std::uint8_t* row, std::uint16_t* weights);

    int width_, height_, mask_width_, mask_height_;
    GuideSettings settings_;
    Window window_;
    // The reciprocal of each window's size across and down; scratch of the
    // window means: a row between zeros, the rows a window spans, one input
    // row, the running total down and one row of means (each of every
    // plane).
    std::vector<float> across_scale_, down_scale_, padded_, ring_, row_, total_, means_;
    // a (blue, green, red) and b of every window, row after row; then their
    // window means as weights, the four of each mask pixel side by side.
    std::vector<float> coefficients_, quads_;
    Spread frame_, small_;
};

} // namespace zelcam::picture

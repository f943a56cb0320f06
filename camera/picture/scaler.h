// Scaling with a fixed geometry whose tables and buffers are kept between
// calls: cover() for frame after frame of one size, without allocating.
// Internal to the picture pipeline.
#pragma once

#include <memory>

#include "image.h"

namespace zelcam::picture {

class Scaler {
public:
    // A source of source_width x source_height pixels, of which the centred
    // extent_x x extent_y (at most the source, in source pixels) is shown on
    // width x height output pixels: area averaging where it shrinks, linear
    // interpolation between pixel centres where it enlarges, as cover()
    // describes. All sizes at least 1.
    Scaler(int source_width, int source_height, double extent_x, double extent_y, int width, int height);
    // The same for the extent from (left, top) of the source, in source
    // pixels (the extent inside the source).
    Scaler(int source_width, int source_height, double left, double top, double extent_x, double extent_y, int width,
        int height);
    ~Scaler();
    Scaler(Scaler&&) noexcept;
    Scaler& operator=(Scaler&&) noexcept;

    // The geometry of cover(): the whole of one axis shown, the other cropped.
    static Scaler covering(int source_width, int source_height, int width, int height);
    // The whole source on the whole output, stretched if the aspects differ.
    static Scaler stretching(int source_width, int source_height, int width, int height);

    int source_width() const;
    int source_height() const;

    // Scales `picture` (of the source size) into `out`, which is resized to
    // the output size (no allocation once it has that size).
    void run(const Image& picture, Image& out);

private:
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

} // namespace zelcam::picture

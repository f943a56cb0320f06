// Whether a live source's newest model input needs a new inference, or the
// mask made from an earlier one still fits it: a still scene lets the model
// run at a fraction of the frame rate, while any movement is inferred at
// once. Plain C++, no <windows.h>; one thread at a time.
#pragma once

#include <vector>

#include "live_frame.h"

namespace zelcam::picture {

// Raised to at least their smallest meaningful value where below.
struct SceneChangeSettings {
    // A pixel has changed when its three channels together moved by more
    // than this since the input last inferred (in 0..1 units: 24 / 255 is a
    // step of 8 in each channel). The model's input is a frame averaged
    // down by five or more each way, so a webcam's noise stays far below it.
    float pixel_change = 24.0f / 255.0f;
    // An inference is due when more pixels than this have changed: a
    // person's outline moved by one model pixel (about five of a 720p
    // frame) changes hundreds.
    int changed_pixels = 24;
    // And in any case after this many inputs in a row went without, so that
    // a slow change (light fading) is caught up with.
    int most_skipped = 14;
};

class SceneChange {
public:
    explicit SceneChange(SceneChangeSettings settings = {});

    // `rgb`: a model input (LiveCompositor::model_input()). True when it is
    // the first, has changed enough since the input last answered true (so
    // that slow drift adds up), or enough inputs went without: it is then
    // kept as the input last inferred. Allocates only at construction.
    bool needs_inference(const float* rgb);

private:
    SceneChangeSettings settings_;
    std::vector<float> inferred_;
    bool has_inferred_ = false;
    int skipped_ = 0;
};

} // namespace zelcam::picture

// A person mask of a whole webcam frame made into the mask of one output
// frame, which shows the centre of the webcam frame scaled to cover it; and
// the same for the model input that mask was made from, its guide.
// Plain C++, no <windows.h>.
#pragma once

#include "image.h"

namespace zelcam_camera::sharing {

// Where `window` of a webcam frame of `webcam_width` x `webcam_height`
// (sizes above 0; in its pixels, the whole frame when empty) lies on an
// output frame of `out_width` x `out_height`, which shows the centre of the
// webcam frame scaled to cover it (zelcam::picture::cover), in output
// pixels: it may reach beyond the output frame. A mask of the window and the
// model input it was made from go to LiveCompositor::compose as they are,
// with this window.
zelcam::picture::Window window_in_output(const zelcam::picture::Window& window, int webcam_width, int webcam_height,
                                         int out_width, int out_height);

// `whole`: the model's mask (zelcam::picture::mask_width x mask_height
// floats, rows top-down) of a webcam frame of `webcam_width` x
// `webcam_height`, stretched over all of it. Writes to `out` (the same
// size) the mask of the part an output frame of `out_width` x `out_height`
// shows, as zelcam::picture::cover crops it, stretched over the output
// frame, sampled linearly. The mask of one instance is then the same,
// whatever the output size of the instance that ran the model.
void crop_mask(const float* whole, int webcam_width, int webcam_height, int out_width, int out_height, float* out);

// The same for a model input of the whole webcam frame (mask_width x
// mask_height pixels of three floats R, G, B, as LiveCompositor::model_input
// writes them): `out` then lines up, pixel for pixel, with crop_mask's mask
// of the same frame and output size.
void crop_guide(const float* whole, int webcam_width, int webcam_height, int out_width, int out_height, float* out);

// Whether an output of `out_width` x `out_height` shows all of a webcam frame
// of `webcam_width` x `webcam_height` (sizes above 0): the same shape, at any
// size. Both crops then give exactly what they are given, so a caller may
// use the whole mask and guide as they are.
bool shows_whole_frame(int webcam_width, int webcam_height, int out_width, int out_height);

} // namespace zelcam_camera::sharing

// The frames of a live source: a webcam's frame, the person in it kept, the
// room behind blurred or replaced by a picture. Plain C++, no <windows.h>.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frame_format.h"
#include "image.h"

namespace zelcam::picture {

// The person mask's size: the segmentation model's input and output.
constexpr int mask_width = 256;
constexpr int mask_height = 144;

// Decodes one frame of a webcam, `bytes` of frame_bytes(format) in a layout
// of frame_format.h (YUV in BT.601 video range, RGB bottom-up), into `out`,
// whose buffer is reused.
void decode(const FrameFormat& format, const std::uint8_t* bytes, Image& out);

// Composes the frames of one output format from a live source's frames.
// Holds its working buffers: after the first frame of a size, no call
// allocates, but for the tables of a model input's window that moved. One
// thread at a time.
class LiveCompositor {
public:
    explicit LiveCompositor(const FrameFormat& out);

    // The background for the frames that follow: `picture` (covered to the
    // frame once, here), or, when null, the webcam's own frame blurred at
    // `level` (clamped to 0..10). No picture and level 0: the webcam's frame
    // as it is, no mask needed.
    void set_background(const Image* picture, int level);

    // Whether compose() uses a mask with the current background.
    bool needs_mask() const;

    // Takes the webcam's next frame (decoded): scaled to cover the output
    // frame and cropped at the centre, as pictures are.
    void take(const Image& camera);

    // The model's input from the frame taken: the whole covered frame scaled
    // to mask_width x mask_height (area-averaged; an output frame that is
    // not 16:9 is stretched, not cropped, so that the mask covers all of
    // it), each pixel three floats R, G, B in [0, 1], rows top-down without
    // gaps.
    void model_input(float* rgb) const;

    // The same for `window` of the frame taken (in its pixels, clamped to
    // it; an empty one is the whole frame): that part alone scaled to the
    // model's size, so that a person far away fills the model's input. A
    // window other than the one before makes its scaler's tables (a few
    // kilobytes).
    void model_input(float* rgb, const Window& window) const;

    // Writes the frame taken, frame_bytes(out) bytes: the person where
    // `mask` (mask_width * mask_height floats in [0, 1], 1 = person, rows
    // top-down) says so, refined to the frame's edges (guided_mask.h), over
    // the background. A null mask: no person known yet, all background.
    // `mask_input`, when given, is the model input the mask was made from
    // (model_input()'s floats for an earlier frame): the refinement then
    // learns the person's colours from that frame and applies them to this
    // one, so that a mask a frame or two old still follows a person who
    // moved. Null: the mask is taken as this frame's.
    // `window`, when given, is the window of the frame the mask covers (as
    // model_input(rgb, window) cut it, and `mask_input` is then that
    // window's input): the mask is refined over that window at the frame's
    // resolution, and outside it everything is background. With
    // `mask_input` the window may reach beyond the frame (a mask of a larger
    // picture that this frame shows a part of); without, it lies inside.
    void compose(const float* mask, std::uint8_t* out, const float* mask_input = nullptr,
        const Window* window = nullptr);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace zelcam::picture

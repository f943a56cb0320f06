// The window of a live frame the person model looks at: around the people
// found in the recent masks, so that a person far away fills the model's
// input as one close by does. Plain C++, no <windows.h>; one thread at a
// time.
//
// The window is the people's bounding box (mask >= 0.5) with a margin,
// grown to the model's aspect and to at least a least height, and moved
// inside the frame. It stays where it is while the people stay well inside
// it, so that a still person gets the same window, and the same mask, frame
// after frame; when they near its edge it moves to them at once (the mask
// is mapped back to the window it was made from, so a move adds no lag).
// The whole frame is looked at again at the start, when the mask touches
// the window's edge where the frame goes on (someone reaches out of it),
// when it holds nobody (the person left), and every `look_every` masks
// (someone may have come in). A look at the whole frame places the window
// around everyone it finds; one that finds them where the window holds
// them, or none, leaves the window and its masks in use (found() says
// which masks the frames are to use). The model, meant for one person near the
// camera, may lose one of two people once it looks closer: a window whose
// first mask keeps too little of one of the people the look found is given
// up, and the whole frame kept until the people move.
#pragma once

#include <cstddef>
#include <vector>

#include "image.h"

namespace zelcam::picture {

// Raised to at least their smallest meaningful value where below.
struct PersonWindowSettings {
    // The margin around the people's box on each side, as a share of the
    // box's height.
    double margin = 0.25;
    // The window is moved once the box comes nearer its edge than this
    // share of the box's height (a frame edge does not count).
    double least_margin = 0.08;
    // ... or once the box fills less than this share of the window's
    // height, so that a person who moved back gets a closer window.
    double least_fill = 0.45;
    // The window's least height, as a share of the frame's: a person far
    // away is looked at no closer than this.
    double least_height = 0.4;
    // A look at the whole frame after this many masks of a window in a row.
    int look_every = 30;
    // A window placed by a look is given up when its first mask keeps less
    // than this share of the pixels of one of the people the look found
    // (a part of its mask >= 0.5, of at least a tenth of it).
    double least_kept = 0.3;
};

class PersonWindow {
public:
    // For frames of width x height pixels, whose model input and mask are
    // mask_width x mask_height (live_frame.h).
    PersonWindow(int width, int height, PersonWindowSettings settings = {});

    // The window the next model input is cut from, in frame pixels.
    Window next() const { return next_; }

    // Takes a new mask (mask_width * mask_height values in [0, 1], rows
    // top-down) made from the model input of `window` (as next() gave it,
    // now or earlier), and moves next() as the header says. While a look at
    // the whole frame is under way, masks of a window are passed over.
    // False when the mask is not to be used: it lost much of the people the
    // look before found (the frames then keep the mask they had).
    bool found(const float* mask, const Window& window);


    // The whole frame at the next model input, as at the start.
    void look_again();

    // The whole frame, in its pixels.
    Window whole() const;

private:
    // The window for the people's box (frame pixels).
    Window around(const Window& box) const;
    void hold(const Window& window);
    bool well_inside(const Window& box, const Window& window) const;
    bool fills(const Window& box, const Window& window) const;
    bool loses_someone(const float* mask, const Window& window);
    static double kept(const std::vector<unsigned char>& from, const Window& a, const float* to, const Window& b);

    int width_, height_;
    PersonWindowSettings settings_;
    Window next_;
    // The window last placed (the whole frame before any), kept through a
    // look at the whole frame that finds the people still well inside it.
    Window held_;
    int since_look_ = 0;
    // The last look's mask and the last mask of the window held (1 person,
    // 0 not); whether the next window's mask is checked against the look;
    // the box of the look whose window lost people, while the whole frame
    // is kept for it.
    std::vector<unsigned char> look_, window_mask_;
    // Scratch of loses_someone(): one part's pixels, each pixel's part, the
    // pixels still to visit.
    std::vector<unsigned char> part_;
    std::vector<int> label_;
    std::vector<std::size_t> stack_;
    Window box_of_look_;
    bool checks_ = false;
    bool failed_ = false;
    Window failed_box_;
};

} // namespace zelcam::picture

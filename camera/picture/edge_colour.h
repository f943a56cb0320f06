// The person's own colour at the soft edge of the cut-out, for a blend over
// a picture. Internal to the picture pipeline; plain C++ over planes.
//
// At the edge the camera's colour C is a mix, alpha F + (1 - alpha) B, of the
// person's F and the old room's B; blending C over a picture carries the old
// room's colour into the new one. The room behind (B) and the person nearby
// (P) are estimated from a small picture of the frame (a half or a quarter of
// its size, the person's weights of its pixels from the refined mask): each
// pixel weighted by its sure share of the room or of the person (the part of
// the share beyond one half, doubled, so that the edge's own mixed pixels
// count for little), the weighted colours and shares summed over cells of
// 2x2 small pixels, blurred by [1 4 6 4 1] / 16 across and down (at a
// quarter of a 1280x720 frame, a sigma of 8 frame pixels), and each cell's
// colour sum divided by its share's. F is then the least-squares answer to
// C = alpha F + (1 - alpha) B held near P by a ridge that vanishes at alpha 1:
//   F = (alpha (C - (1 - alpha) B) + r (1 - alpha) P) / (alpha^2 + r (1 - alpha)),
// clamped to 0..255: C itself at alpha 1, P as alpha goes to 0. B and P are
// taken between the cells' centres linearly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "guided_mask.h"
#include "image.h"

namespace zelcam::picture {

// The ridge r above.
inline constexpr float edge_ridge = 0.3f;

class EdgeColour {
public:
    // For frames of width x height pixels. Allocates here, and in estimate()
    // for a small picture larger than any before.
    EdgeColour(int width, int height);

    // The room and the person near the edge from `small`, the frame at a
    // smaller size (BGRX), its person's weights from `refine` (which is
    // given small's size; fitted, placed).
    void estimate(const Image& small, GuidedMask& refine);

    // Frame row y's pixels of the soft edge (weight 1..255 of 0..256)
    // blended again into `out` with the person's colour F for the camera's:
    // alpha F + (1 - alpha) picture per colour byte, rounded, alpha = w /
    // 256; their fourth bytes and the other pixels of `out` are left as they
    // are. After estimate().
    void blend_soft(int y, const std::uint8_t* camera, const std::uint8_t* picture, const std::uint16_t* weights,
        std::uint8_t* out);

    // The estimates per cell, cells_across() x cells_down(), rows top-down:
    // blue, green, red of B and a fourth value, then of P likewise.
    int cells_across() const { return cells_[0]; }
    int cells_down() const { return cells_[1]; }
    const float* estimates() const { return estimates_.data(); }

private:
    int width_, height_;
    int cells_[2] = {0, 0};
    // Per cell the sums of the room's and the person's weighted colours and
    // shares (8 values), blurred across in place with `line`'s help; the
    // estimates (8 values); a frame row's estimates between two rows of
    // cells.
    std::vector<float> sums_, line_, estimates_, between_;
    // Per weight 0..256 the factors of C, B and P in alpha F, and 1 - alpha.
    std::vector<float> coefficients_;
    std::vector<std::uint16_t> small_weights_;
    // Each frame column's left cell and the weight of the next, for
    // cells_[0] cells across.
    std::vector<int> x0_;
    std::vector<float> fx_;
    int columns_for_ = 0;
};

// Where from `x` on the next weight of 1..255 lies in weights[0, width),
// `width` if none.
std::size_t next_soft(const std::uint16_t* weights, std::size_t x, std::size_t width);

} // namespace zelcam::picture

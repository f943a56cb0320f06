// The live frame: the webcam's frame covered to the output, and where a
// person is known, blended per pixel over the background.
//
// The blurred background is made at half width and height (a quarter of the
// pixels) and scaled back up linearly: a Gaussian's low frequencies survive
// the halving, and the blur at half size, of half the sigma, costs a quarter.
// At the higher levels, where even a quarter-size frame's Gaussian spans
// several of its pixels, the blur is made at quarter size and doubled twice:
// a sixteenth of the blur's cost, for a difference from the half-size blur
// well inside what the box passes themselves differ from a Gaussian.
// With a person known, the room is blurred from the room alone: before the
// blur each pixel of the small frame is weighted by the room's share of it
// (one minus the refined mask there, the weight carried in the pixel's
// fourth byte), and after it divided by its blurred weight, so that the
// person's colours do not bleed into the blur around them (a glow of a
// shirt's colour, a dark rim beside dark hair). The blur then carries the
// room's colour into the person's place from around them; what the person
// covers is unknown and stays so. The room's share never goes below
// `least_room`, so that every blurred weight is far enough from 0 to divide
// by within a level near the edge.
// Over a picture, a pixel of the soft edge is blended with the person's own
// colour there rather than the camera's, which carries the old room's
// (edge_colour.h), its estimates made from the small frame as the blurred
// room is.
// The mask is refined with the frame as guide (guided_mask.h), so that its
// edge follows the picture's. The blend weights run
// 0..256, so that a mask of 1 gives the camera's bytes and a mask of 0 the
// background's exactly.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "blur_scratch.h"
#include "convert_rows.h"
#include "edge_colour.h"
#include "frame_rows.h"
#include "guided_mask.h"
#include "half_size.h"
#include "live_frame.h"
#include "neon_rows.h"
#include "render.h"
#include "scaler.h"

#if defined(ZELCAM_PICTURE_AVX2)
#include "live_rows_avx2.h"
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelcam::picture {
namespace {

using std::size_t;

// out = (camera * m + background * (256 - m) + 128) / 256 per byte, m per
// pixel in 0..256: exact at both ends, and every intermediate fits 16 bits.
void blend_row(const std::uint8_t* camera, const std::uint8_t* background, const std::uint16_t* m, size_t width,
    std::uint8_t* out) {
    size_t x = 0;
#if defined(ZELCAM_PICTURE_AVX2)
    if (rows::avx2_rows()) x = rows::avx2::blend_row(camera, background, m, width, out);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(256);
    const __m128i half = _mm_set1_epi16(128);
    const auto mix = [&](__m128i c, __m128i b, __m128i w) {
        const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(c, w), _mm_mullo_epi16(b, _mm_sub_epi16(full, w)));
        return _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
    };
    for (; x + 4 <= width; x += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(camera + x * 4));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(background + x * 4));
        const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + x));
        const __m128i pairs = _mm_unpacklo_epi16(w, w);
        const __m128i lo = mix(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi32(pairs, pairs));
        const __m128i hi = mix(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi32(pairs, pairs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_packus_epi16(lo, hi));
    }
#endif
#if defined(ZELCAM_PICTURE_NEON)
    if (rows::neon_rows()) {
        // background * 256 + (camera - background) * m: the same sum, whose
        // 16-bit wrapping steps end in range (at most 65280).
        for (; x + 8 <= width; x += 8) {
            const uint8x8x4_t c = vld4_u8(camera + x * 4), b = vld4_u8(background + x * 4);
            const uint16x8_t w = vld1q_u16(m + x);
            // (sum + 128) >> 8; each channel written out, as GCC keeps a
            // loop over a register group's members in memory.
            const auto mix = [&](uint8x8_t cc, uint8x8_t bc) {
                return vrshrn_n_u16(vmlaq_u16(vshll_n_u8(bc, 8), vsubl_u8(cc, bc), w), 8);
            };
            vst4_u8(out + x * 4, (uint8x8x4_t{{mix(c.val[0], b.val[0]), mix(c.val[1], b.val[1]), mix(c.val[2], b.val[2]),
                                     mix(c.val[3], b.val[3])}}));
        }
    }
#endif
    for (; x < width; ++x) {
        const unsigned w = m[x];
        for (size_t c = 0; c < 4; ++c) {
            out[x * 4 + c] = static_cast<std::uint8_t>((camera[x * 4 + c] * w + background[x * 4 + c] * (256 - w) + 128) >> 8);
        }
    }
}

// The least share of the room in a pixel before the blur, in 1/255.
constexpr unsigned least_room = 8;

// Each pixel's colour times the room's share in it, that share (255 - the
// person's weight 0..256, scaled to 0..255, at least least_room) in the
// fourth byte.
void weigh_row(std::uint8_t* row, const std::uint16_t* person, size_t width) {
    for (size_t x = 0; x < width; ++x) {
        const unsigned room = std::max((255u * (256u - person[x]) + 128u) >> 8, least_room);
        std::uint8_t* p = row + x * 4;
        for (size_t c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * room + 127u) / 255u);
        p[3] = static_cast<std::uint8_t>(room);
    }
}

// The blurred weighted colours divided by their blurred weight.
void unweigh_row(std::uint8_t* row, size_t width) {
    for (size_t x = 0; x < width; ++x) {
        std::uint8_t* p = row + x * 4;
        const float scale = 255.0f / static_cast<float>(std::max<unsigned>(p[3], 1u));
        for (size_t c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(p[c] * scale + 0.5f, 255.0f));
        p[3] = 255;
    }
}

} // namespace

struct LiveCompositor::State {
    FrameFormat format;
    int width, height;

    // The webcam's frame, covered; its scaler, for the last camera size.
    Image frame;
    std::optional<Scaler> take_scaler;

    Image picture;
    bool has_picture = false;
    int level = 0;

    // The frame at half width and height (by exactly two where the size is
    // even), made once per frame taken for the model's input and the blur.
    bool halves_exactly;
    Scaler to_half;
    Image half;
    bool half_ready = false;
    // The blurred background at half size, and where the size is odd, back
    // at full size; at the higher levels made from a blur at quarter size.
    Image blurred_half, blurred, blurred_quarter;
    Scaler from_half;
    BlurScratch blur_scratch;
    std::vector<std::uint16_t> doubling;
    std::vector<std::uint8_t> background_row;

    // The model's input, from the half frame where that is at least the
    // model's size.
    bool model_from_half;
    Scaler to_model;
    Image model;
    bool model_ready = false;
    // The frame a mask was made from, when the caller gives its model input.
    Image mask_frame;
    // The model's input of a window of the frame, its scaler and window.
    Window scaled_window;
    bool window_from_half = false;
    std::optional<Scaler> window_scaler;
    Image window_model;
    bool window_ready = false;

    // The room and the person near the edge, over a picture; the quarter
    // frame they are made from where the half frame halves again.
    EdgeColour edge;
    Image edge_small;

    // The mask refined with the frame as guide, its weights for one row;
    // two rows of the blended frame, which goes to the output row by row.
    GuidedMask refine;
    std::vector<std::uint16_t> weights;
    std::vector<std::uint8_t> blended_rows;

    explicit State(const FrameFormat& out)
        : format(out), width(std::max(out.width, 1)), height(std::max(out.height, 1)),
          halves_exactly(width % 2 == 0 && height % 2 == 0),
          to_half(Scaler::stretching(width, height, (width + 1) / 2, (height + 1) / 2)),
          from_half(Scaler::stretching((width + 1) / 2, (height + 1) / 2, width, height)),
          doubling(static_cast<size_t>((width + 1) / 2) * 4), background_row(static_cast<size_t>(width) * 4),
          model_from_half((width + 1) / 2 >= mask_width && (height + 1) / 2 >= mask_height),
          to_model(model_from_half ? Scaler::stretching((width + 1) / 2, (height + 1) / 2, mask_width, mask_height)
                                   : Scaler::stretching(width, height, mask_width, mask_height)),
          edge(width, height), refine(width, height, mask_width, mask_height), weights(static_cast<size_t>(width)),
          blended_rows(2 * static_cast<size_t>(width) * 4) {
        format.width = width;
        format.height = height;
        mask_frame.width = mask_width;
        mask_frame.height = mask_height;
        mask_frame.pixels.resize(static_cast<size_t>(mask_width) * mask_height * 4);
        frame.width = width;
        frame.height = height;
        frame.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    }

    const Image& halved() {
        if (!half_ready) {
            if (halves_exactly) {
                halve(frame, half);
            } else {
                to_half.run(frame, half);
            }
            half_ready = true;
        }
        return half;
    }

    // Whether the blur is made at quarter size: the half frame halves
    // exactly again and the quarter's sigma spans at least a few of its
    // pixels (at 1280x720, from level 5 up).
    bool blurs_at_quarter() const {
        constexpr double least_sigma = 3.0;
        const int half_width = (width + 1) / 2, half_height = (height + 1) / 2;
        return halves_exactly && half_width % 2 == 0 && half_height % 2 == 0 &&
               blur_sigma(level, half_height / 2) >= least_sigma;
    }

    // The small frame's colours weighted by the room's share, the refined
    // mask's fit applied to its own pixels.
    void weigh(Image& plane) {
        refine.small_size(plane.width, plane.height);
        for (int y = 0; y < plane.height; ++y) {
            std::uint8_t* row = plane.pixels.data() + static_cast<size_t>(y) * plane.stride();
            refine.small_row_weights(y, row, weights.data());
            weigh_row(row, weights.data(), static_cast<size_t>(plane.width));
        }
    }

    static void unweigh(Image& plane) {
        for (int y = 0; y < plane.height; ++y) {
            unweigh_row(plane.pixels.data() + static_cast<size_t>(y) * plane.stride(), static_cast<size_t>(plane.width));
        }
    }

    // The blurred room; `weighted`: from the room alone, the mask fitted.
    void make_blurred(bool weighted) {
        const Image& h = halved();
        blurred_half.width = h.width;
        blurred_half.height = h.height;
        if (blurs_at_quarter()) {
            halve(h, blurred_quarter);
            if (weighted) weigh(blurred_quarter);
            blur(blurred_quarter, level, blur_scratch);
            if (weighted) unweigh(blurred_quarter);
            blurred_half.pixels.resize(h.pixels.size());
            for (int y = 0; y < h.height; ++y) {
                double_row(blurred_quarter, y, doubling.data(), blurred_half.pixels.data() + static_cast<size_t>(y) * h.stride());
            }
            return;
        }
        blurred_half.pixels = h.pixels; // the same size: no allocation
        if (weighted) weigh(blurred_half);
        blur(blurred_half, level, blur_scratch);
        if (weighted) unweigh(blurred_half);
        if (!halves_exactly) from_half.run(blurred_half, blurred);
    }

    // The edge's estimates, at a quarter of the frame's size where it halves
    // twice exactly, else at half.
    void make_edge() {
        const Image& h = halved();
        if (halves_exactly && h.width % 2 == 0 && h.height % 2 == 0) {
            halve(h, edge_small);
            edge.estimate(edge_small, refine);
        } else {
            edge.estimate(h, refine);
        }
    }

    // Row y of the background: a stored row, or doubled into `to`.
    const std::uint8_t* background(int y, std::uint8_t* to) {
        const size_t row = static_cast<size_t>(y) * frame.stride();
        if (has_picture) return picture.pixels.data() + row;
        if (!halves_exactly) return blurred.pixels.data() + row;
        double_row(blurred_half, y, doubling.data(), to);
        return to;
    }

    // Back from the model's input to bytes: the inputs are bytes / 255, so
    // rounding gives the bytes again.
    const Image& frame_of(const float* rgb) {
        std::uint8_t* p = mask_frame.pixels.data();
        const size_t pixels = static_cast<size_t>(mask_width) * mask_height;
        for (size_t i = 0; i < pixels; ++i) {
            for (size_t c = 0; c < 3; ++c) {
                const float v = rgb[i * 3 + 2 - c];  // a NaN counts as 0
                p[i * 4 + c] = static_cast<std::uint8_t>((v > 0.0f ? std::min(v, 1.0f) : 0.0f) * 255.0f + 0.5f);
            }
        }
        return mask_frame;
    }

    // The window inside the frame; an empty one, or the frame's own, none.
    std::optional<Window> inside(const Window& window) const {
        Window w{std::clamp(window.left, 0.0, static_cast<double>(width)), std::clamp(window.top, 0.0, static_cast<double>(height)),
            std::clamp(window.right, 0.0, static_cast<double>(width)), std::clamp(window.bottom, 0.0, static_cast<double>(height))};
        if (w.empty() || w == Window{0, 0, static_cast<double>(width), static_cast<double>(height)}) return std::nullopt;
        return w;
    }

    // A window of the frame at the model's size, made once per frame and
    // window: from the half frame where that is still at least the model's
    // size.
    const Image& small_of(const Window& w) {
        if (!window_scaler || w != scaled_window) {
            window_from_half = w.width() / 2 >= mask_width && w.height() / 2 >= mask_height;
            const double k = window_from_half ? 0.5 : 1.0;
            window_scaler.emplace(window_from_half ? (width + 1) / 2 : width, window_from_half ? (height + 1) / 2 : height,
                w.left * k, w.top * k, w.width() * k, w.height() * k, mask_width, mask_height);
            scaled_window = w;
            window_ready = false;
        }
        if (!window_ready) {
            window_scaler->run(window_from_half ? halved() : frame, window_model);
            window_ready = true;
        }
        return window_model;
    }

    // The frame at the model's size, made once per frame taken: the
    // model's input and the mask's guide.
    const Image& small() {
        if (!model_ready) {
            to_model.run(model_from_half ? halved() : frame, model);
            model_ready = true;
        }
        return model;
    }
};

LiveCompositor::LiveCompositor(const FrameFormat& out) : state_(std::make_shared<State>(out)) {}

void LiveCompositor::set_background(const Image* picture, int level) {
    State& s = *state_;
    s.level = std::clamp(level, 0, 10);
    s.has_picture = picture != nullptr && !picture->empty();
    if (s.has_picture) {
        Scaler::covering(picture->width, picture->height, s.width, s.height).run(*picture, s.picture);
    }
}

bool LiveCompositor::needs_mask() const { return state_->has_picture || state_->level > 0; }

void LiveCompositor::take(const Image& camera) {
    State& s = *state_;
    if (camera.empty()) return;
    if (!s.take_scaler || s.take_scaler->source_width() != camera.width || s.take_scaler->source_height() != camera.height) {
        s.take_scaler = Scaler::covering(camera.width, camera.height, s.width, s.height);
    }
    s.take_scaler->run(camera, s.frame);
    s.half_ready = false;
    s.model_ready = false;
    s.window_ready = false;
}

void LiveCompositor::model_input(float* rgb) const { model_input(rgb, Window{}); }

void LiveCompositor::model_input(float* rgb, const Window& window) const {
    State& s = *state_;
    constexpr float scale = 1.0f / 255.0f;
    const size_t pixels = static_cast<size_t>(mask_width) * mask_height;
    const auto w = s.inside(window);
    const std::uint8_t* p = (w ? s.small_of(*w) : s.small()).pixels.data();
    for (size_t i = 0; i < pixels; ++i) {
        rgb[i * 3] = p[i * 4 + 2] * scale;
        rgb[i * 3 + 1] = p[i * 4 + 1] * scale;
        rgb[i * 3 + 2] = p[i * 4] * scale;
    }
}

void LiveCompositor::compose(const float* mask, std::uint8_t* out, const float* mask_input, const Window* window) {
    State& s = *state_;
    if (!needs_mask()) {
        convert(s.frame, s.format, out);
        return;
    }
    if (mask == nullptr && s.has_picture) {
        convert(s.picture, s.format, out);
        return;
    }
    // The window may reach beyond the frame (a mask of the whole webcam
    // frame over an output that shows a crop of it): the mask is spread over
    // all of it, and the frame shows the part inside.
    // A window within a rounding of the whole frame is the whole frame.
    const auto near = [](double a, double b) { return std::abs(a - b) < 1e-6; };
    const bool windowed = window != nullptr && !window->empty() &&
        !(near(window->left, 0) && near(window->top, 0) && near(window->right, s.width) && near(window->bottom, s.height));
    if (mask != nullptr) {
        s.refine.place(windowed ? *window : Window{});
        if (mask_input != nullptr) {
            s.refine.fit(s.frame_of(mask_input), mask);
        } else {
            const auto inside = windowed ? s.inside(*window) : std::nullopt;
            s.refine.fit(inside ? s.small_of(*inside) : s.small(), mask);
        }
    }
    if (!s.has_picture) s.make_blurred(mask != nullptr);
    if (s.has_picture && mask != nullptr) s.make_edge();
    // Each row blended as the conversion asks for it, into one of two rows.
    struct Blended final : FrameRows {
        State& s;
        const float* mask;
        Blended(State& state, const float* m) : s(state), mask(m) {}
        const std::uint8_t* row(int y) override {
            const size_t stride = s.frame.stride();
            std::uint8_t* to = s.blended_rows.data() + static_cast<size_t>(y % 2) * stride;
            // Outside the window's rows every weight is 0.
            if (mask == nullptr || y < s.refine.first_row() || y >= s.refine.end_row()) return s.background(y, to);
            const std::uint8_t* camera = s.frame.pixels.data() + static_cast<size_t>(y) * stride;
            const std::uint8_t* background = s.background(y, s.background_row.data());
            s.refine.row_weights(y, camera, s.weights.data());
            blend_row(camera, background, s.weights.data(), static_cast<size_t>(s.width), to);
            if (s.has_picture) s.edge.blend_soft(y, camera, background, s.weights.data(), to);
            return to;
        }
    } rows(s, mask);
    convert(rows, s.format, out);
}

} // namespace zelcam::picture

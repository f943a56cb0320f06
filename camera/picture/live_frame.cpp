// The live frame: the webcam's frame covered to the output, and where a
// person is known, blended per pixel over the background.
//
// The blurred background is made at half width and height (a quarter of the
// pixels) and scaled back up linearly: a Gaussian's low frequencies survive
// the halving, and the blur at half size, of half the sigma, costs a quarter.
// The mask is feathered at its own size, where a few pixels of blur are
// cheap, then upsampled bilinearly to the frame. The blend weights run
// 0..256, so that a mask of 1 gives the camera's bytes and a mask of 0 the
// background's exactly.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "blur_scratch.h"
#include "live_frame.h"
#include "render.h"
#include "scaler.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelcam::picture {
namespace {

using std::size_t;

// Sample positions for a linear upsampling of `source` samples to `target`
// (pixel centres aligned, edges repeating): each target index's lower source
// index and the weight of the one after it.
struct LinearTaps {
    std::vector<int> first;
    std::vector<float> weight;
};

LinearTaps linear_taps(int source, int target) {
    LinearTaps taps;
    taps.first.resize(static_cast<size_t>(target));
    taps.weight.resize(static_cast<size_t>(target));
    const double step = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        const double p = std::clamp((i + 0.5) * step - 0.5, 0.0, source - 1.0);
        const int j = std::min(static_cast<int>(p), source - 2 < 0 ? 0 : source - 2);
        taps.first[static_cast<size_t>(i)] = j;
        taps.weight[static_cast<size_t>(i)] = source > 1 ? static_cast<float>(p - j) : 0.0f;
    }
    return taps;
}

// The feathering: a binomial 1 4 6 4 1 (a Gaussian of sigma 1 mask pixel,
// a few pixels of the frame) across and down, edges repeating. Its weights
// add up to 16 exactly, so 0 and 1 stay 0 and 1.
void feather_line(const float* in, size_t step, int n, float* out) {
    const auto at = [&](int i) { return in[static_cast<size_t>(std::clamp(i, 0, n - 1)) * step]; };
    for (int i = 0; i < n; ++i) {
        out[static_cast<size_t>(i) * step] =
            (at(i - 2) + 4.0f * at(i - 1) + 6.0f * at(i) + 4.0f * at(i + 1) + at(i + 2)) * (1.0f / 16.0f);
    }
}

// out = (camera * m + background * (256 - m) + 128) / 256 per byte, m per
// pixel in 0..256: exact at both ends, and every intermediate fits 16 bits.
void blend_row(const std::uint8_t* camera, const std::uint8_t* background, const std::uint16_t* m, size_t width,
    std::uint8_t* out) {
    size_t x = 0;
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
    for (; x < width; ++x) {
        const unsigned w = m[x];
        for (size_t c = 0; c < 4; ++c) {
            out[x * 4 + c] = static_cast<std::uint8_t>((camera[x * 4 + c] * w + background[x * 4 + c] * (256 - w) + 128) >> 8);
        }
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

    // The blurred background: halved, blurred, scaled back up.
    Scaler to_half, from_half;
    Image half, blurred;
    BlurScratch blur_scratch;

    // The model's input.
    Scaler to_model;
    Image model;

    // The mask: feathered at its size, then per frame row one row of blend
    // weights.
    std::vector<float> feathered, across;
    LinearTaps mask_x, mask_y;
    std::vector<float> mask_row;
    std::vector<std::uint16_t> weights;
    Image blended;

    explicit State(const FrameFormat& out)
        : format(out), width(std::max(out.width, 1)), height(std::max(out.height, 1)),
          to_half(Scaler::stretching(width, height, (width + 1) / 2, (height + 1) / 2)),
          from_half(Scaler::stretching((width + 1) / 2, (height + 1) / 2, width, height)),
          to_model(Scaler::stretching(width, height, mask_width, mask_height)),
          feathered(static_cast<size_t>(mask_width * mask_height)), across(feathered.size()),
          mask_x(linear_taps(mask_width, width)), mask_y(linear_taps(mask_height, height)),
          mask_row(static_cast<size_t>(mask_width)), weights(static_cast<size_t>(width)) {
        format.width = width;
        format.height = height;
        for (Image* image : {&frame, &blurred, &blended}) {
            image->width = width;
            image->height = height;
            image->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        }
    }

    void make_blurred() {
        to_half.run(frame, half);
        blur(half, level, blur_scratch);
        from_half.run(half, blurred);
    }

    void feather(const float* mask) {
        for (int y = 0; y < mask_height; ++y) {
            const size_t row = static_cast<size_t>(y) * mask_width;
            feather_line(mask + row, 1, mask_width, across.data() + row);
        }
        for (int x = 0; x < mask_width; ++x) {
            feather_line(across.data() + x, mask_width, mask_height, feathered.data() + x);
        }
    }

    // Blend weights of frame row y: the feathered mask between its two
    // nearest rows, then between its two nearest columns, in 0..256.
    void weights_of_row(int y) {
        const auto at = static_cast<size_t>(y);
        const float fy = mask_y.weight[at];
        const float* top = feathered.data() + static_cast<size_t>(mask_y.first[at]) * mask_width;
        const float* bottom = mask_height > 1 ? top + mask_width : top;
        for (size_t i = 0; i < static_cast<size_t>(mask_width); ++i) {
            mask_row[i] = std::clamp(top[i] + (bottom[i] - top[i]) * fy, 0.0f, 1.0f) * 256.0f;
        }
        const size_t n = static_cast<size_t>(width);
        for (size_t x = 0; x < n; ++x) {
            const auto i = static_cast<size_t>(mask_x.first[x]);
            const float a = mask_row[i];
            const float value = a + (mask_row[i + 1] - a) * mask_x.weight[x];
            weights[x] = static_cast<std::uint16_t>(value + 0.5f);
        }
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
}

void LiveCompositor::model_input(float* rgb) const {
    State& s = *state_;
    s.to_model.run(s.frame, s.model);
    constexpr float scale = 1.0f / 255.0f;
    const size_t pixels = static_cast<size_t>(mask_width) * mask_height;
    const std::uint8_t* p = s.model.pixels.data();
    for (size_t i = 0; i < pixels; ++i) {
        rgb[i * 3] = p[i * 4 + 2] * scale;
        rgb[i * 3 + 1] = p[i * 4 + 1] * scale;
        rgb[i * 3 + 2] = p[i * 4] * scale;
    }
}

void LiveCompositor::compose(const float* mask, std::uint8_t* out) {
    State& s = *state_;
    if (!needs_mask()) {
        convert(s.frame, s.format, out);
        return;
    }
    if (!s.has_picture) s.make_blurred();
    const Image& background = s.has_picture ? s.picture : s.blurred;
    if (mask == nullptr) {
        convert(background, s.format, out);
        return;
    }
    s.feather(mask);
    const size_t stride = s.frame.stride();
    for (int y = 0; y < s.height; ++y) {
        s.weights_of_row(y);
        const size_t row = static_cast<size_t>(y) * stride;
        blend_row(s.frame.pixels.data() + row, background.pixels.data() + row, s.weights.data(),
            static_cast<size_t>(s.width), s.blended.pixels.data() + row);
    }
    convert(s.blended, s.format, out);
}

} // namespace zelcam::picture

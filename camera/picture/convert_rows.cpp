// The plain form of the row kernels: what any compiler builds.
#include "convert_rows.h"

#include "yuv_coefficients.h"

namespace zelcam::picture::rows {

using std::size_t;

void luma_row(const std::uint8_t* bgrx, std::uint8_t* y, size_t width) {
    for (size_t x = 0; x < width; ++x) {
        const std::uint8_t* p = bgrx + x * 4;
        y[x] = yuv::luma(p[0], p[1], p[2]);
    }
}

namespace {

// Sums of B, G and R over the 2x2 pixels of chroma sample `i`.
struct Sums {
    int b, g, r;
};

inline Sums sums_2x2(const std::uint8_t* top, const std::uint8_t* bottom, size_t width, size_t i) {
    const size_t x0 = 2 * i * 4;
    const size_t x1 = 2 * i + 1 < width ? x0 + 4 : x0;
    return {top[x0] + top[x1] + bottom[x0] + bottom[x1],
        top[x0 + 1] + top[x1 + 1] + bottom[x0 + 1] + bottom[x1 + 1],
        top[x0 + 2] + top[x1 + 2] + bottom[x0 + 2] + bottom[x1 + 2]};
}

} // namespace

void chroma_row_planar(const std::uint8_t* top, const std::uint8_t* bottom, size_t width,
    std::uint8_t* u, std::uint8_t* v) {
    const size_t samples = (width + 1) / 2;
    for (size_t i = 0; i < samples; ++i) {
        const Sums s = sums_2x2(top, bottom, width, i);
        u[i] = yuv::u_of_4(s.b, s.g, s.r);
        v[i] = yuv::v_of_4(s.b, s.g, s.r);
    }
}

void chroma_row_interleaved(const std::uint8_t* top, const std::uint8_t* bottom, size_t width,
    std::uint8_t* uv) {
    const size_t samples = (width + 1) / 2;
    for (size_t i = 0; i < samples; ++i) {
        const Sums s = sums_2x2(top, bottom, width, i);
        uv[2 * i] = yuv::u_of_4(s.b, s.g, s.r);
        uv[2 * i + 1] = yuv::v_of_4(s.b, s.g, s.r);
    }
}

void yuy2_row(const std::uint8_t* bgrx, size_t width, std::uint8_t* out) {
    const size_t pairs = (width + 1) / 2;
    for (size_t i = 0; i < pairs; ++i) {
        const std::uint8_t* p0 = bgrx + 2 * i * 4;
        const std::uint8_t* p1 = 2 * i + 1 < width ? p0 + 4 : p0;
        // The pair counted twice is a 2x2 sum.
        const int b = 2 * (p0[0] + p1[0]);
        const int g = 2 * (p0[1] + p1[1]);
        const int r = 2 * (p0[2] + p1[2]);
        out[4 * i + 0] = yuv::luma(p0[0], p0[1], p0[2]);
        out[4 * i + 1] = yuv::u_of_4(b, g, r);
        out[4 * i + 2] = yuv::luma(p1[0], p1[1], p1[2]);
        out[4 * i + 3] = yuv::v_of_4(b, g, r);
    }
}

} // namespace zelcam::picture::rows

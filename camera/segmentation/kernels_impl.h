// The kernels written once over a vector type V, included by one source file
// per code path (scalar, SSE2, AVX2). V supplies: a register type R, `width`
// floats per register, `pixel_block` pixels a 1x1 convolution computes at
// once (two registers of channels each), and zero, set1, load, store (unaligned), add, mul,
// fmadd (a * b + c), max, min, and exp (for inputs already clamped to
// [-80, 80]).
//
// Everything here has internal linkage and calls no inline function of the
// standard library: a file built with -mavx2 must not lend the linker a copy
// of a shared inline function that other paths would then call.
#pragma once

#include "kernels.h"

namespace zelcam::segmentation {
namespace {

template <typename V>
inline typename V::R activate_one(typename V::R x, Activation activation) {
    switch (activation) {
    case Activation::none:
        return x;
    case Activation::relu:
        return V::max(x, V::zero());
    case Activation::relu6:
        return V::min(V::max(x, V::zero()), V::set1(6.0f));
    case Activation::hard_swish:
        // x * relu6(x + 3) / 6
        return V::mul(V::mul(x, V::min(V::max(V::add(x, V::set1(3.0f)), V::zero()), V::set1(6.0f))),
                      V::set1(1.0f / 6.0f));
    }
    return x;
}

inline int min_int(int a, int b) { return a < b ? a : b; }
inline int max_int(int a, int b) { return a > b ? a : b; }

// A block of PB pixels times NV registers of output channels of a 1x1
// convolution. in: the block's first pixel; w: the weights' column of the
// block's first channel (rows in_c, row length w_stride); out: the block's
// first output value.
template <typename V, int PB, int NV>
inline void pointwise_block(const float* in, int in_stride, int in_c, const float* w, int w_stride,
                            const float* bias, float* out, int out_stride, Activation activation) {
    using R = typename V::R;
    constexpr int W = V::width;
    R acc[PB][NV];
    for (int v = 0; v < NV; ++v) {
        const R b = V::load(bias + v * W);
        for (int p = 0; p < PB; ++p) acc[p][v] = b;
    }
    for (int ci = 0; ci < in_c; ++ci) {
        R wv[NV];
        for (int v = 0; v < NV; ++v) wv[v] = V::load(w + ci * w_stride + v * W);
        for (int p = 0; p < PB; ++p) {
            const R x = V::set1(in[p * in_stride + ci]);
            for (int v = 0; v < NV; ++v) acc[p][v] = V::fmadd(x, wv[v], acc[p][v]);
        }
    }
    for (int p = 0; p < PB; ++p)
        for (int v = 0; v < NV; ++v) V::store(out + p * out_stride + v * W, activate_one<V>(acc[p][v], activation));
}

template <typename V, int NV>
inline void pointwise_columns(const ConvArgs& a, int co) {
    constexpr int PB = V::pixel_block;
    const int pixels = a.out_h * a.out_w;
    const int in_stride = a.in_stride, in_c = a.in_c, out_stride = a.out_stride;
    const float* w = a.weights + co;
    const float* bias = a.bias + co;
    int p = 0;
    for (; p + PB <= pixels; p += PB)
        pointwise_block<V, PB, NV>(a.in + p * in_stride, in_stride, in_c, w, out_stride, bias,
                                   a.out + p * out_stride + co, out_stride, a.activation);
    for (; p < pixels; ++p)
        pointwise_block<V, 1, NV>(a.in + p * in_stride, in_stride, in_c, w, out_stride, bias,
                                  a.out + p * out_stride + co, out_stride, a.activation);
}

template <typename V>
void pointwise(const ConvArgs& a) {
    constexpr int W = V::width;
    const int out_stride = a.out_stride;
    int co = 0;
    for (; co + 2 * W <= out_stride; co += 2 * W) pointwise_columns<V, 2>(a, co);
    for (; co < out_stride; co += W) pointwise_columns<V, 1>(a, co);
}

template <typename V>
void conv(const ConvArgs& a) {
    if (a.kernel_h == 1 && a.kernel_w == 1 && a.stride == 1 && a.pad_top == 0 && a.pad_left == 0) {
        pointwise<V>(a);
        return;
    }
    using R = typename V::R;
    constexpr int W = V::width;
    const int out_h = a.out_h, out_w = a.out_w, in_h = a.in_h, in_w = a.in_w;
    const int in_c = a.in_c, in_stride = a.in_stride, out_stride = a.out_stride;
    const int kh = a.kernel_h, kw = a.kernel_w, stride = a.stride;
    for (int oy = 0; oy < out_h; ++oy) {
        const int iy0 = oy * stride - a.pad_top;
        const int ky0 = max_int(0, -iy0), ky1 = min_int(kh, in_h - iy0);
        for (int ox = 0; ox < out_w; ++ox) {
            const int ix0 = ox * stride - a.pad_left;
            const int kx0 = max_int(0, -ix0), kx1 = min_int(kw, in_w - ix0);
            float* out = a.out + (oy * out_w + ox) * out_stride;
            for (int co = 0; co < out_stride; co += W) {
                R acc = V::load(a.bias + co);
                for (int ky = ky0; ky < ky1; ++ky) {
                    for (int kx = kx0; kx < kx1; ++kx) {
                        const float* px = a.in + ((iy0 + ky) * in_w + ix0 + kx) * in_stride;
                        const float* wk = a.weights + (ky * kw + kx) * in_c * out_stride + co;
                        for (int ci = 0; ci < in_c; ++ci)
                            acc = V::fmadd(V::set1(px[ci]), V::load(wk + ci * out_stride), acc);
                    }
                }
                V::store(out + co, activate_one<V>(acc, a.activation));
            }
        }
    }
}

// One output pixel of a depthwise convolution, all channels, the taps
// limited to [ky0, ky1) x [kx0, kx1). window: the offset in `in` of the
// kernel window's top-left pixel, which may lie in the padding.
template <typename V>
inline void depthwise_pixel(const float* in, int window, int row_floats, int cs, const float* weights,
                            const float* bias, int kw, int ky0, int ky1, int kx0, int kx1, float* out,
                            Activation activation) {
    using R = typename V::R;
    constexpr int W = V::width;
    for (int c = 0; c < cs; c += W) {
        R acc = V::load(bias + c);
        for (int ky = ky0; ky < ky1; ++ky) {
            // The first tap inside the input; `in + window` alone may not be.
            const float* row = in + (window + ky * row_floats + kx0 * cs + c);
            const float* wrow = weights + ky * kw * cs + c;
            for (int kx = kx0; kx < kx1; ++kx)
                acc = V::fmadd(V::load(row + (kx - kx0) * cs), V::load(wrow + kx * cs), acc);
        }
        V::store(out + c, activate_one<V>(acc, activation));
    }
}

// The same for a pixel whose window lies inside the input, the kernel size
// known at compile time so that the taps unroll.
template <typename V, int K>
inline void depthwise_inner_pixel(const float* in, int row_floats, int cs, const float* weights, const float* bias,
                                  float* out, Activation activation) {
    using R = typename V::R;
    constexpr int W = V::width;
    for (int c = 0; c < cs; c += W) {
        R acc = V::load(bias + c);
        for (int ky = 0; ky < K; ++ky)
            for (int kx = 0; kx < K; ++kx)
                acc = V::fmadd(V::load(in + ky * row_floats + kx * cs + c), V::load(weights + (ky * K + kx) * cs + c),
                               acc);
        V::store(out + c, activate_one<V>(acc, activation));
    }
}

template <typename V, int K>
void depthwise_sized(const ConvArgs& a) {
    const int out_h = a.out_h, out_w = a.out_w, in_h = a.in_h, in_w = a.in_w;
    const int cs = a.in_stride, row_floats = in_w * cs;
    const int kh = a.kernel_h, kw = a.kernel_w, stride = a.stride;
    for (int oy = 0; oy < out_h; ++oy) {
        const int iy0 = oy * stride - a.pad_top;
        const int ky0 = max_int(0, -iy0), ky1 = min_int(kh, in_h - iy0);
        for (int ox = 0; ox < out_w; ++ox) {
            const int ix0 = ox * stride - a.pad_left;
            const int kx0 = max_int(0, -ix0), kx1 = min_int(kw, in_w - ix0);
            float* out = a.out + (oy * out_w + ox) * cs;
            const int window = iy0 * row_floats + ix0 * cs;
            if (K > 0 && ky0 == 0 && kx0 == 0 && ky1 == K && kx1 == K)
                depthwise_inner_pixel<V, (K > 0 ? K : 1)>(a.in + window, row_floats, cs, a.weights, a.bias, out,
                                                          a.activation);
            else
                depthwise_pixel<V>(a.in, window, row_floats, cs, a.weights, a.bias, kw, ky0, ky1, kx0, kx1, out,
                                   a.activation);
        }
    }
}

template <typename V>
void depthwise(const ConvArgs& a) {
    if (a.kernel_h == 3 && a.kernel_w == 3)
        depthwise_sized<V, 3>(a);
    else if (a.kernel_h == 5 && a.kernel_w == 5)
        depthwise_sized<V, 5>(a);
    else
        depthwise_sized<V, 0>(a);
}

template <typename V>
void transpose_conv(const ConvArgs& a) {
    constexpr int W = V::width;
    constexpr int PB = V::pixel_block;
    const int in_h = a.in_h, in_w = a.in_w, in_c = a.in_c, in_stride = a.in_stride;
    const int out_w = a.out_w, out_c = a.out_c, out_stride = a.out_stride;
    const int kh = a.kernel_h, kw = a.kernel_w, stride = a.stride;
    const int columns = padded_channels(kh * kw * out_c);
    // Every tap's channels of PB input pixels, columns floats a pixel.
    float taps[PB * transpose_conv_max_columns];
    const int pixels = in_h * in_w;
    for (int p0 = 0; p0 < pixels; p0 += PB) {
        const int count = min_int(PB, pixels - p0);
        for (int co = 0; co < columns; co += W) {
            if (count == PB)
                pointwise_block<V, PB, 1>(a.in + p0 * in_stride, in_stride, in_c, a.weights + co, columns, a.bias + co,
                                          taps + co, columns, a.activation);
            else
                for (int p = 0; p < count; ++p)
                    pointwise_block<V, 1, 1>(a.in + (p0 + p) * in_stride, in_stride, in_c, a.weights + co, columns,
                                             a.bias + co, taps + p * columns + co, columns, a.activation);
        }
        for (int p = 0; p < count; ++p) {
            const int iy = (p0 + p) / in_w, ix = (p0 + p) % in_w;
            for (int ky = 0; ky < kh; ++ky)
                for (int kx = 0; kx < kw; ++kx) {
                    float* out = a.out + ((iy * stride + ky) * out_w + ix * stride + kx) * out_stride;
                    const float* from = taps + p * columns + (ky * kw + kx) * out_c;
                    for (int c = 0; c < out_stride; ++c) out[c] = c < out_c ? from[c] : 0.0f;
                }
        }
    }
}

template <typename V>
void add(const float* a, const float* b, float* out, int n, Activation activation) {
    constexpr int W = V::width;
    for (int i = 0; i < n; i += W) V::store(out + i, activate_one<V>(V::add(V::load(a + i), V::load(b + i)), activation));
}

template <typename V>
void scale_channels(const float* a, const float* scale, float* out, int pixels, int stride, Activation activation) {
    constexpr int W = V::width;
    for (int p = 0; p < pixels; ++p)
        for (int c = 0; c < stride; c += W)
            V::store(out + p * stride + c,
                     activate_one<V>(V::mul(V::load(a + p * stride + c), V::load(scale + c)), activation));
}

template <typename V>
void mean(const float* in, float* out, int pixels, int stride) {
    using R = typename V::R;
    constexpr int W = V::width;
    const R inverse = V::set1(1.0f / static_cast<float>(pixels));
    for (int c = 0; c < stride; c += W) {
        R sum = V::zero();
        for (int p = 0; p < pixels; ++p) sum = V::add(sum, V::load(in + p * stride + c));
        V::store(out + c, V::mul(sum, inverse));
    }
}

// One output coordinate's two source taps and the weight of the second.
struct Taps {
    int lo, hi;
    float weight;
};

inline Taps taps(int out, int in_size, int out_size) {
    const float scale = static_cast<float>(in_size) / static_cast<float>(out_size);
    float src = (static_cast<float>(out) + 0.5f) * scale - 0.5f;
    if (src < 0.0f) src = 0.0f;
    const float last = static_cast<float>(in_size - 1);
    if (src > last) src = last;
    const int lo = static_cast<int>(src);
    return {lo, min_int(lo + 1, in_size - 1), src - static_cast<float>(lo)};
}

template <typename V>
void resize_bilinear(const ResizeArgs& a) {
    using R = typename V::R;
    constexpr int W = V::width;
    const int out_h = a.out_h, out_w = a.out_w, in_w = a.in_w, cs = a.stride;
    for (int oy = 0; oy < out_h; ++oy) {
        const Taps ty = taps(oy, a.in_h, out_h);
        const R fy = V::set1(ty.weight), gy = V::set1(1.0f - ty.weight);
        for (int ox = 0; ox < out_w; ++ox) {
            const Taps tx = taps(ox, in_w, out_w);
            const R fx = V::set1(tx.weight), gx = V::set1(1.0f - tx.weight);
            const float* p00 = a.in + (ty.lo * in_w + tx.lo) * cs;
            const float* p01 = a.in + (ty.lo * in_w + tx.hi) * cs;
            const float* p10 = a.in + (ty.hi * in_w + tx.lo) * cs;
            const float* p11 = a.in + (ty.hi * in_w + tx.hi) * cs;
            float* out = a.out + (oy * out_w + ox) * cs;
            for (int c = 0; c < cs; c += W) {
                const R top = V::fmadd(V::load(p01 + c), fx, V::mul(V::load(p00 + c), gx));
                const R bottom = V::fmadd(V::load(p11 + c), fx, V::mul(V::load(p10 + c), gx));
                V::store(out + c, V::fmadd(bottom, fy, V::mul(top, gy)));
            }
        }
    }
}

template <typename V>
void logistic(const float* in, float* out, int n) {
    using R = typename V::R;
    constexpr int W = V::width;
    const R low = V::set1(-80.0f), high = V::set1(80.0f), one = V::set1(1.0f), minus = V::set1(-1.0f);
    for (int i = 0; i < n; i += W) {
        const R x = V::min(V::max(V::load(in + i), low), high);
        V::store(out + i, V::div(one, V::add(one, V::exp(V::mul(x, minus)))));
    }
}

template <typename V>
void activate(const float* in, float* out, int n, Activation activation) {
    constexpr int W = V::width;
    for (int i = 0; i < n; i += W) V::store(out + i, activate_one<V>(V::load(in + i), activation));
}

// exp(x) for |x| <= 80 from x = n ln 2 + r, |r| <= ln 2 / 2: 2^n written into
// the exponent field, e^r by its Taylor series to r^6 (relative error below
// 2e-7). R is the register type, I its 32-bit integer form.
template <typename V>
inline typename V::R exp_reduced(typename V::R x) {
    using R = typename V::R;
    const R n = V::round(V::mul(x, V::set1(1.44269504088896341f)));
    // ln 2 in two parts, so that n * ln2_hi is exact.
    const R r = V::fmadd(n, V::set1(-1.42860677e-6f), V::fmadd(n, V::set1(-0.693145752f), x));
    R p = V::set1(1.0f / 720.0f);
    p = V::fmadd(p, r, V::set1(1.0f / 120.0f));
    p = V::fmadd(p, r, V::set1(1.0f / 24.0f));
    p = V::fmadd(p, r, V::set1(1.0f / 6.0f));
    p = V::fmadd(p, r, V::set1(0.5f));
    p = V::fmadd(p, r, V::set1(1.0f));
    p = V::fmadd(p, r, V::set1(1.0f));
    return V::mul(p, V::pow2(n));
}

template <typename V>
Kernels make_kernels() {
    return Kernels{conv<V>, depthwise<V>, transpose_conv<V>, add<V>, scale_channels<V>, mean<V>,
                   resize_bilinear<V>, logistic<V>, activate<V>};
}

}  // namespace
}  // namespace zelcam::segmentation

// The kernels written once over a vector type V, included by one source file
// per code path (scalar, SSE2, AVX2, NEON). V supplies: a register type R,
// `width` floats per register, `pixel_block` pixels that a convolution
// computes at once (two registers of channels each), `by_lane` (true where
// V also has fmadd_lane<L>(a, b, c) = a * b[L] + c), and zero, set1, load,
// store (both unaligned), add, mul, div, fmadd (a * b + c), max, min and exp
// (for inputs already clamped to [-80, 80]; the vector types build it from
// round and pow2 through exp_reduced).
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

// One lane's multiply-adds of multiply_add_channels below, then the next
// lane's: x holds `width` channels of each pixel, w the first one's weights.
// Inlined always: clang would otherwise keep the sums in memory.
template <typename V, int PB, int NV, int L>
__attribute__((always_inline)) inline void multiply_add_lanes(typename V::R (&acc)[PB][NV],
                                                              const typename V::R (&x)[PB], const float* w,
                                                              int w_stride) {
    using R = typename V::R;
    constexpr int W = V::width;
    R wv[NV];
    for (int v = 0; v < NV; ++v) wv[v] = V::load(w + L * w_stride + v * W);
#pragma GCC unroll 16
    for (int p = 0; p < PB; ++p)
        for (int v = 0; v < NV; ++v) acc[p][v] = V::template fmadd_lane<L>(wv[v], x[p], acc[p][v]);
    if constexpr (L + 1 < W) multiply_add_lanes<V, PB, NV, L + 1>(acc, x, w, w_stride);
}

// acc[p][v] += in[p * pixel_step + ci] * w[ci * w_stride + v * width] for
// ci from 0 to in_c - 1, in that order. Where V multiplies by one lane of a
// register (NEON's FMLA by element, V::by_lane), a pixel's channels come
// width at a time in one load instead of one broadcast each. Inlined always,
// as multiply_add_lanes.
template <typename V, int PB, int NV>
__attribute__((always_inline)) inline void multiply_add_channels(typename V::R (&acc)[PB][NV], const float* in,
                                                                 int pixel_step, int in_c, const float* w,
                                                                 int w_stride) {
    using R = typename V::R;
    constexpr int W = V::width;
    int ci = 0;
    if constexpr (V::by_lane) {
        for (; ci + W <= in_c; ci += W) {
            R x[PB];
            for (int p = 0; p < PB; ++p) x[p] = V::load(in + p * pixel_step + ci);
            multiply_add_lanes<V, PB, NV, 0>(acc, x, w + ci * w_stride, w_stride);
        }
    }
    for (; ci < in_c; ++ci) {
        R wv[NV];
        for (int v = 0; v < NV; ++v) wv[v] = V::load(w + ci * w_stride + v * W);
        for (int p = 0; p < PB; ++p) {
            const R x = V::set1(in[p * pixel_step + ci]);
            for (int v = 0; v < NV; ++v) acc[p][v] = V::fmadd(x, wv[v], acc[p][v]);
        }
    }
}

// A block of PB pixels times NV registers of output channels of a 1x1
// convolution. in: the block's first pixel; w: the weights' column of the
// block's first channel (rows in_c, row length w_stride); out: the block's
// first output value.
//
// The register blocks are not inlined: inside their large callers GCC runs
// short of general registers for the pixels' offsets and reloads them from
// the stack on every pass of the inner loop. Their stores are unrolled
// whole, or GCC keeps the sums in an array on the stack and stores every
// one on every pass (docs/benchmarks.md counts the loops).
template <typename V, int PB, int NV>
__attribute__((noinline)) void pointwise_block(const float* in, int in_stride, int in_c, const float* w,
                                               int w_stride, const float* bias, float* out, int out_stride,
                                               Activation activation) {
    using R = typename V::R;
    constexpr int W = V::width;
    R acc[PB][NV];
    for (int v = 0; v < NV; ++v) {
        const R b = V::load(bias + v * W);
        for (int p = 0; p < PB; ++p) acc[p][v] = b;
    }
    multiply_add_channels<V, PB, NV>(acc, in, in_stride, in_c, w, w_stride);
#pragma GCC unroll 16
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

// The range [first, last) of output positions along one axis whose kernel
// window lies wholly inside the input.
struct Inside {
    int first, last;
};

inline Inside inside(int out_size, int in_size, int kernel, int stride, int pad_before) {
    const int first = (pad_before + stride - 1) / stride;
    int last = in_size - kernel + pad_before >= 0 ? (in_size - kernel + pad_before) / stride + 1 : 0;
    last = min_int(last, out_size);
    return {min_int(first, last), last};
}

// One output pixel of a convolution, all channels, the taps limited to
// [ky0, ky1) x [kx0, kx1). window: the offset in `in` of the kernel window's
// top-left pixel, which may lie in the padding.
template <typename V>
inline void conv_pixel(const ConvArgs& a, int window, int ky0, int ky1, int kx0, int kx1, float* out) {
    using R = typename V::R;
    constexpr int W = V::width;
    const int in_c = a.in_c, in_stride = a.in_stride, out_stride = a.out_stride, kw = a.kernel_w;
    const int row_floats = a.in_w * in_stride;
    for (int co = 0; co < out_stride; co += W) {
        R acc = V::load(a.bias + co);
        for (int ky = ky0; ky < ky1; ++ky)
            for (int kx = kx0; kx < kx1; ++kx) {
                const float* px = a.in + (window + ky * row_floats + kx * in_stride);
                const float* wk = a.weights + (ky * kw + kx) * in_c * out_stride + co;
                for (int ci = 0; ci < in_c; ++ci) acc = V::fmadd(V::set1(px[ci]), V::load(wk + ci * out_stride), acc);
            }
        V::store(out + co, activate_one<V>(acc, a.activation));
    }
}

// PB neighbouring output pixels of a row times NV registers of channels
// from co, their windows inside the input. in: the first pixel's window.
// Not inlined, its stores unrolled, as pointwise_block.
template <typename V, int PB, int NV>
__attribute__((noinline)) void conv_block(const ConvArgs& a, const float* in, int co, float* out) {
    using R = typename V::R;
    constexpr int W = V::width;
    const int in_c = a.in_c, in_stride = a.in_stride, out_stride = a.out_stride;
    const int kh = a.kernel_h, kw = a.kernel_w;
    const int row_floats = a.in_w * in_stride, pixel_step = a.stride * in_stride;
    R acc[PB][NV];
    for (int v = 0; v < NV; ++v) {
        const R b = V::load(a.bias + co + v * W);
        for (int p = 0; p < PB; ++p) acc[p][v] = b;
    }
    for (int ky = 0; ky < kh; ++ky)
        for (int kx = 0; kx < kw; ++kx) {
            const float* px = in + ky * row_floats + kx * in_stride;
            const float* wk = a.weights + (ky * kw + kx) * in_c * out_stride + co;
            multiply_add_channels<V, PB, NV>(acc, px, pixel_step, in_c, wk, out_stride);
        }
#pragma GCC unroll 16
    for (int p = 0; p < PB; ++p)
        for (int v = 0; v < NV; ++v) V::store(out + p * out_stride + v * W, activate_one<V>(acc[p][v], a.activation));
}

template <typename V, int NV>
inline void conv_row_inside(const ConvArgs& a, int window, int ox0, int ox1, float* out_row, int co) {
    constexpr int PB = V::pixel_block;
    const int out_stride = a.out_stride, pixel_step = a.stride * a.in_stride;
    int ox = ox0;
    for (; ox + PB <= ox1; ox += PB)
        conv_block<V, PB, NV>(a, a.in + (window + ox * pixel_step), co, out_row + ox * out_stride + co);
    for (; ox < ox1; ++ox) conv_block<V, 1, NV>(a, a.in + (window + ox * pixel_step), co, out_row + ox * out_stride + co);
}

template <typename V>
void conv(const ConvArgs& a) {
    if (a.kernel_h == 1 && a.kernel_w == 1 && a.stride == 1 && a.pad_top == 0 && a.pad_left == 0) {
        pointwise<V>(a);
        return;
    }
    constexpr int W = V::width;
    const int out_h = a.out_h, out_w = a.out_w, in_h = a.in_h, in_w = a.in_w, in_stride = a.in_stride;
    const int out_stride = a.out_stride, kh = a.kernel_h, kw = a.kernel_w, stride = a.stride;
    const int row_floats = in_w * in_stride;
    const Inside across = inside(out_w, in_w, kw, stride, a.pad_left);
    for (int oy = 0; oy < out_h; ++oy) {
        const int iy0 = oy * stride - a.pad_top;
        const int ky0 = max_int(0, -iy0), ky1 = min_int(kh, in_h - iy0);
        float* out_row = a.out + oy * out_w * out_stride;
        const auto edge = [&](int ox) {
            const int ix0 = ox * stride - a.pad_left;
            conv_pixel<V>(a, iy0 * row_floats + ix0 * in_stride, ky0, ky1, max_int(0, -ix0), min_int(kw, in_w - ix0),
                          out_row + ox * out_stride);
        };
        const bool rows_inside = ky0 == 0 && ky1 == kh;
        const int first = rows_inside ? across.first : out_w, last = rows_inside ? across.last : out_w;
        for (int ox = 0; ox < first; ++ox) edge(ox);
        if (first < last) {
            // The window of output pixel 0, inside or not; only pixels from
            // `first` on are read through it.
            const int window = iy0 * row_floats - a.pad_left * in_stride;
            int co = 0;
            for (; co + 2 * W <= out_stride; co += 2 * W) conv_row_inside<V, 2>(a, window, first, last, out_row, co);
            for (; co < out_stride; co += W) conv_row_inside<V, 1>(a, window, first, last, out_row, co);
        }
        for (int ox = last > first ? last : first; ox < out_w; ++ox) edge(ox);
    }
}

// One output pixel of a depthwise convolution, all channels, the taps
// limited to [ky0, ky1) x [kx0, kx1). window: the offset in `in` of the
// kernel window's top-left pixel, which may lie in the padding.
template <typename V>
inline void depthwise_pixel(const ConvArgs& a, int window, int ky0, int ky1, int kx0, int kx1, float* out) {
    using R = typename V::R;
    constexpr int W = V::width;
    const int cs = a.in_stride, kw = a.kernel_w, row_floats = a.in_w * cs;
    for (int c = 0; c < cs; c += W) {
        R acc = V::load(a.bias + c);
        for (int ky = ky0; ky < ky1; ++ky) {
            // The first tap inside the input; `in + window` alone may not be.
            const float* row = a.in + (window + ky * row_floats + kx0 * cs + c);
            const float* wrow = a.weights + ky * kw * cs + c;
            for (int kx = kx0; kx < kx1; ++kx) acc = V::fmadd(V::load(row + (kx - kx0) * cs), V::load(wrow + kx * cs), acc);
        }
        V::store(out + c, activate_one<V>(acc, a.activation));
    }
}

// PB neighbouring output pixels of a row, S apart in the input, one
// register of channels from `in` (the first pixel's window) with K x K
// taps. Held in registers: one kernel row's K weights and the PB sums, so
// that K = 5 fits 16 registers; each input pixel of a kernel row is loaded
// once and feeds every sum whose window holds it. Each sum still adds its
// taps row by row, left to right, as depthwise_pixel does.
template <typename V, int K, int S, int PB>
inline void depthwise_block(const float* in, const float* w, int row_floats, int cs, typename V::R bias, float* out,
                            Activation activation) {
    using R = typename V::R;
    R acc[PB];
    for (int p = 0; p < PB; ++p) acc[p] = bias;
    for (int ky = 0; ky < K; ++ky) {
        R wk[K];
        for (int kx = 0; kx < K; ++kx) wk[kx] = V::load(w + (ky * K + kx) * cs);
        const float* row = in + ky * row_floats;
        // Unrolled whole, so that the sums stay in registers.
#pragma GCC unroll 64
        for (int i = 0; i < (PB - 1) * S + K; ++i) {
            const R x = V::load(row + i * cs);
#pragma GCC unroll 16
            for (int p = 0; p < PB; ++p) {
                const int kx = i - p * S;
                if (kx >= 0 && kx < K) acc[p] = V::fmadd(x, wk[kx], acc[p]);
            }
        }
    }
    for (int p = 0; p < PB; ++p) V::store(out + p * cs, activate_one<V>(acc[p], activation));
}

// Pixels a depthwise block computes at once: K weights, the sums and one
// input register within the 16 vector registers of x86-64. S: the stride
// when it is 1 or 2, 0 for any other (one pixel a block).
template <int K, int S>
constexpr int depthwise_pixels = S == 0 ? 1 : K >= 5 ? 8 : 10;

// The output pixels [ox0, ox1) of one row whose windows lie inside the
// input, in blocks of neighbouring pixels, every register of channels of a
// block before the next block. window: the offset in `in` of output pixel
// 0's window, which may lie in the padding.
template <typename V, int K, int S>
inline void depthwise_row_inside(const ConvArgs& a, int window, int ox0, int ox1, float* out_row) {
    constexpr int W = V::width;
    constexpr int PB = depthwise_pixels<K, S>;
    const int cs = a.in_stride, row_floats = a.in_w * cs, pixel_step = a.stride * cs;
    int ox = ox0;
    for (; ox + PB <= ox1; ox += PB) {
        const float* px = a.in + (window + ox * pixel_step);
        for (int c = 0; c < cs; c += W)
            depthwise_block<V, K, S, PB>(px + c, a.weights + c, row_floats, cs, V::load(a.bias + c),
                                         out_row + ox * cs + c, a.activation);
    }
    for (; ox < ox1; ++ox) {
        const float* px = a.in + (window + ox * pixel_step);
        for (int c = 0; c < cs; c += W)
            depthwise_block<V, K, S, 1>(px + c, a.weights + c, row_floats, cs, V::load(a.bias + c),
                                        out_row + ox * cs + c, a.activation);
    }
}

template <typename V, int K>
inline void depthwise_row_inside(const ConvArgs& a, int window, int ox0, int ox1, float* out_row) {
    if (a.stride == 1)
        depthwise_row_inside<V, K, 1>(a, window, ox0, ox1, out_row);
    else if (a.stride == 2)
        depthwise_row_inside<V, K, 2>(a, window, ox0, ox1, out_row);
    else
        depthwise_row_inside<V, K, 0>(a, window, ox0, ox1, out_row);
}

// K: the kernel size when it is square and unrolled, 0 otherwise.
template <typename V, int K>
void depthwise_sized(const ConvArgs& a) {
    const int out_h = a.out_h, out_w = a.out_w, in_h = a.in_h, in_w = a.in_w;
    const int cs = a.in_stride, row_floats = in_w * cs;
    const int kh = a.kernel_h, kw = a.kernel_w, stride = a.stride;
    const Inside across = inside(out_w, in_w, kw, stride, a.pad_left);
    for (int oy = 0; oy < out_h; ++oy) {
        const int iy0 = oy * stride - a.pad_top;
        const int ky0 = max_int(0, -iy0), ky1 = min_int(kh, in_h - iy0);
        float* out_row = a.out + oy * out_w * cs;
        const auto edge = [&](int ox) {
            const int ix0 = ox * stride - a.pad_left;
            depthwise_pixel<V>(a, iy0 * row_floats + ix0 * cs, ky0, ky1, max_int(0, -ix0), min_int(kw, in_w - ix0),
                               out_row + ox * cs);
        };
        const bool rows_inside = K > 0 && ky0 == 0 && ky1 == kh;
        const int first = rows_inside ? across.first : out_w, last = rows_inside ? across.last : out_w;
        for (int ox = 0; ox < first; ++ox) edge(ox);
        if (first < last)
            depthwise_row_inside<V, (K > 0 ? K : 1)>(a, iy0 * row_floats - a.pad_left * cs, first, last, out_row);
        for (int ox = last > first ? last : first; ox < out_w; ++ox) edge(ox);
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
    // Every tap's channels for a whole input row first, then spread: reading
    // back values just stored as vectors one float at a time would stall.
    float* taps = a.scratch;
    for (int iy = 0; iy < in_h; ++iy) {
        const float* in_row = a.in + iy * in_w * in_stride;
        for (int co = 0; co < columns; co += W) {
            int ix = 0;
            for (; ix + PB <= in_w; ix += PB)
                pointwise_block<V, PB, 1>(in_row + ix * in_stride, in_stride, in_c, a.weights + co, columns, a.bias + co,
                                          taps + ix * columns + co, columns, a.activation);
            for (; ix < in_w; ++ix)
                pointwise_block<V, 1, 1>(in_row + ix * in_stride, in_stride, in_c, a.weights + co, columns, a.bias + co,
                                         taps + ix * columns + co, columns, a.activation);
        }
        for (int ky = 0; ky < kh; ++ky) {
            float* out_row = a.out + (iy * stride + ky) * out_w * out_stride;
            if (out_stride == 1) {
                // One channel, unpadded (the mask's logits).
                for (int ix = 0; ix < in_w; ++ix)
                    for (int kx = 0; kx < kw; ++kx) out_row[ix * stride + kx] = taps[ix * columns + ky * kw + kx];
                continue;
            }
            for (int ix = 0; ix < in_w; ++ix)
                for (int kx = 0; kx < kw; ++kx) {
                    float* out = out_row + (ix * stride + kx) * out_stride;
                    const float* from = taps + ix * columns + (ky * kw + kx) * out_c;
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
// 2e-7).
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

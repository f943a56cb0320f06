// The inference's kernels over activations stored as height x width x
// channels floats, each pixel's channels padded to a multiple of 8 (the
// "channel stride"), so that every vector width divides it; a tensor of one
// channel is not padded (only the transposed convolution writes one, only
// element-wise kernels read one). Every kernel writes the padding too. One table
// of kernels per code path; the paths compute the same results up to the
// order of float additions and the rounding of a fused multiply-add.
#pragma once

namespace zelcam::segmentation {

// x86-64 builds have scalar, sse2 and avx2; 64-bit Arm builds scalar and
// neon (cpu_features.h).
enum class Path { scalar, sse2, avx2, neon };

enum class Activation { none, relu, relu6, hard_swish };

// The stride every activation's channels are padded to.
constexpr int channel_align = 8;
constexpr int padded_channels(int channels) { return (channels + channel_align - 1) / channel_align * channel_align; }

struct ConvArgs {
    const float* in = nullptr;
    int in_h = 0, in_w = 0, in_c = 0, in_stride = 0;  // in_c real channels, in_stride padded
    float* out = nullptr;
    int out_h = 0, out_w = 0, out_c = 0, out_stride = 0;
    // Convolution: [kernel_h][kernel_w][in_c][out_stride]; depthwise:
    // [kernel_h][kernel_w][in_stride]; transposed: [in_c][columns], column
    // (ky * kernel_w + kx) * out_c + o, columns = padded_channels(kernel_h *
    // kernel_w * out_c).
    const float* weights = nullptr;
    const float* bias = nullptr;  // [out_stride]; transposed: [columns]
    int kernel_h = 1, kernel_w = 1;
    int stride = 1;               // the same across and down
    int pad_top = 0, pad_left = 0;
    Activation activation = Activation::none;
    // Transposed only: in_w * columns floats of working space.
    float* scratch = nullptr;
};

struct ResizeArgs {
    const float* in = nullptr;
    int in_h = 0, in_w = 0;
    float* out = nullptr;
    int out_h = 0, out_w = 0;
    int stride = 0;  // channel stride of both
};

struct Kernels {
    void (*conv)(const ConvArgs&);
    void (*depthwise)(const ConvArgs&);
    // Kernel size equal to the stride, no padding: each output pixel takes
    // one input pixel; out_h = in_h * stride. Computed as a 1x1 convolution
    // to every tap's channels at once, a row at a time into `scratch`, then
    // spread to the taps' pixels.
    void (*transpose_conv)(const ConvArgs&);
    // out[i] = act(a[i] + b[i]), n a multiple of channel_align.
    void (*add)(const float* a, const float* b, float* out, int n, Activation activation);
    // out[p][c] = act(a[p][c] * scale[c]).
    void (*scale_channels)(const float* a, const float* scale, float* out, int pixels, int stride,
                           Activation activation);
    // out[c] = mean over pixels of in[p][c].
    void (*mean)(const float* in, float* out, int pixels, int stride);
    // Half-pixel centres, source coordinates clamped to the edge pixels.
    void (*resize_bilinear)(const ResizeArgs&);
    // out[i] = 1 / (1 + exp(-in[i])), the input clamped to [-80, 80] first
    // (beyond, the result no longer changes in float; unclamped inputs reach
    // several hundred and would leave the exponent's range).
    void (*logistic)(const float* in, float* out, int n);
    void (*activate)(const float* in, float* out, int n, Activation activation);
};

const Kernels& scalar_kernels();
#if defined(__aarch64__) || defined(_M_ARM64)
const Kernels& neon_kernels();
#else
const Kernels& sse2_kernels();
const Kernels& avx2_kernels();  // only where the processor has AVX2 and FMA
#endif

}  // namespace zelcam::segmentation

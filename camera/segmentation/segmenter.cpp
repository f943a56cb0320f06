/*
 * Turns a TFLite model into a flat list of steps and runs them on an RGB picture to produce a
 * one-channel mask of the same size. The constructor has Network::build check the operators,
 * rewrite the weights into the kernels' layout and give activation tensors slots, which
 * assign_buffers maps to shared memory. run() then fits the picture to the model's input, calls
 * one kernel per step and cuts or resizes the result back. Shapes and operators are checked while
 * building, so the step loop does no checking. run() overwrites the object's buffers, so calls on
 * one Segmenter must not overlap.
 */
#include "segmenter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "half_float.h"

namespace zelcam::segmentation {
namespace {

// The constructor keeps the address of the returned table for the life of the Network. The scalar
// and SSE2 tables are function-local statics, so that address stays valid.
const Kernels& kernels_for(Path path) {
    switch (path) {
    case Path::scalar: return scalar_kernels();
#if defined(__x86_64__) || defined(__i386__)
    case Path::sse2: return sse2_kernels();
    case Path::avx2: return avx2_kernels();
#else
    // x86 code, not built for other processors (path_supported() is false).
    case Path::sse2:
    case Path::avx2: break;
#endif
    }
    return scalar_kernels();
}

// Being noreturn lets activation_of end without a return value, and lets checks below be plain
// statements with the valid case carrying on after them.
[[noreturn]] void unsupported(const std::string& what) { throw ModelError("segmentation model: " + what); }

// An activation tensor: height x width x padded channels. A single channel
// (the mask and the logits before it) is not padded: only the transposed
// convolution writes one and only element-wise steps read one (checked).
struct Shape {
    int h = 1, w = 1, c = 1;
    // Distance in floats between neighbouring pixels. It differs from c when channels are padded,
    // so indexing a tensor by c instead of stride() would read the wrong pixel.
    int stride() const { return c == 1 ? 1 : padded_channels(c); }
    // Counts the padding too: buffer sizes and the element-wise kernels' lengths come from here.
    int floats() const { return h * w * stride(); }
};

// Several operators share a kind: MEAN and whole-picture AVERAGE_POOL_2D become mean, MUL becomes
// scale_channels, RELU and HARD_SWISH become activate. DEQUANTIZE has none, because build()
// resolves it.
enum class StepKind { conv, depthwise, transpose_conv, add, scale_channels, mean, resize, logistic, activate };

struct Step {
    StepKind kind = StepKind::activate;
    // in1 stays -1 for a step with one input; assign_buffers and check_single_channels test for
    // that.
    int in0 = -1, in1 = -1, out = -1;   // activation slots
    // add, scale_channels and activate steps use its activation field as well, and nothing else of
    // it.
    ConvArgs conv;                      // geometry; pointers filled at run time
    // Offsets rather than pointers, because the store may reallocate as later operators append to
    // it.
    std::size_t weights = 0, bias = 0;  // offsets into the weight store
};

Activation activation_of(FusedActivation fused) {
    switch (fused) {
    case FusedActivation::none: return Activation::none;
    case FusedActivation::relu: return Activation::relu;
    case FusedActivation::relu6: return Activation::relu6;
    case FusedActivation::other: break;
    }
    // Reached by FusedActivation::other, which no kernel implements.
    unsupported("fused activation");
}

// SAME padding: the output is ceil(in / stride); an odd amount of padding
// puts the extra pixel at the bottom (right).
int same_padding_before(int in, int kernel, int stride, int& out) {
    // With in = 256, kernel = 5 and stride = 2, out is 128 and the total padding 127 * 2 + 5 - 256
    // = 3, so 1 goes before and 2 after. The clamp to 0 covers a stride larger than the kernel,
    // where the windows leave gaps.
    out = (in + stride - 1) / stride;
    const int total = std::max((out - 1) * stride + kernel - in, 0);
    return total / 2;
}

// Rows of `row` floats resized from in_rows to out_rows, each output row a
// blend of the two nearest input rows: bilinear with half-pixel centres
// where only the height changes.
void resize_rows(const float* in, int in_rows, float* out, int out_rows, int row) {
    const float scale = static_cast<float>(in_rows) / static_cast<float>(out_rows);
    for (int y = 0; y < out_rows; ++y) {
        // From 144 to 256 rows the scale is 0.5625: output row 1 lands at 1.5 * 0.5625 - 0.5 =
        // 0.34375, a blend of rows 0 and 1 with weight 0.34375. Row 0 would land at -0.21875 and
        // is clamped to 0; without the clamp the edges would read outside the input.
        const float src = std::clamp((static_cast<float>(y) + 0.5f) * scale - 0.5f, 0.0f, static_cast<float>(in_rows - 1));
        const int lo = static_cast<int>(src);
        // On the last input row hi equals lo, so the blend returns that row unchanged.
        const int hi = std::min(lo + 1, in_rows - 1);
        const float weight = src - static_cast<float>(lo);
        const float* a = in + static_cast<std::ptrdiff_t>(lo) * row;
        const float* b = in + static_cast<std::ptrdiff_t>(hi) * row;
        float* to = out + static_cast<std::ptrdiff_t>(y) * row;
        for (int i = 0; i < row; ++i) to[i] = a[i] + weight * (b[i] - a[i]);
    }
}

}  // namespace

// Everything the constructor prepares for run(). Weights, shapes and steps are fixed after
// build(); buffers, scratch and fitted are written during runs.
struct Segmenter::Network {
    const Kernels* kernels = nullptr;
    std::vector<float> store;        // all weights and biases, our layout
    std::vector<Shape> shapes;       // per slot (one slot per activation tensor)
    // Index into `buffers`. Slots whose lifetimes do not overlap may hold the same index.
    std::vector<int> buffer_of;      // per slot
    std::vector<std::vector<float>> buffers;
    std::vector<Step> steps;
    // Sized for the neediest transposed convolution; the steps run one after another, so they can
    // share it.
    std::vector<float> scratch;      // the transposed convolutions' working space
    int input_slot = -1, output_slot = -1;
    // Whether only convolutions read the input: they read just its real
    // channels, so they can take the caller's RGB where it is (3 floats a
    // pixel) instead of a padded copy.
    bool input_in_place = false;
    // A model whose input is not 256x144 gets the picture fitted to its
    // size (see Fit); `fitted` then holds the model's input (3 floats a
    // pixel; letterboxed, the bars stay zero).
    Fit fit = Fit::letterbox;
    bool native_size = true;
    int bar = 0;  // letterboxed: the black rows above the picture
    std::vector<float> fitted;

    // Must run once, on a fresh Network with `fit` already set: it appends to the store, shapes
    // and steps without clearing them.
    void build(const ModelInfo& model);
    void check_single_channels() const;
    void assign_buffers();
    // Usable after assign_buffers() has run. The contents belong to the slot just until its last
    // reader is done, since a later step may then write to the same buffer.
    float* data(int slot) { return buffers[static_cast<std::size_t>(buffer_of[static_cast<std::size_t>(slot)])].data(); }
};

namespace {

// The model's constants as floats, by tensor index (float16 ones widened by
// their DEQUANTIZE), with their shapes.
struct Constants {
    std::vector<std::vector<float>> values;
    // Tells a tensor without constant data from a constant that happens to be empty.
    std::vector<bool> present;

    const std::vector<float>& get(int tensor) const {
        if (tensor < 0 || !present[static_cast<std::size_t>(tensor)]) unsupported("expected a constant input");
        return values[static_cast<std::size_t>(tensor)];
    }
};

// Copies the constant out of the model's bytes, so the result does not depend on them. memcpy is
// used because a byte pointer promises no alignment for 2- or 4-byte values. The element count is
// compared with the shape or channel count later, in build().
std::vector<float> widen(const TensorInfo& t) {
    std::vector<float> out;
    if (t.type == TensorType::float16) {
        out.resize(t.size / 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::uint16_t h;
            std::memcpy(&h, t.data + 2 * i, 2);
            out[i] = widen_half(h);
        }
    } else if (t.type == TensorType::float32) {
        out.resize(t.size / 4);
        std::memcpy(out.data(), t.data, out.size() * 4);
    } else {
        unsupported("constant of an unexpected type: " + t.name);
    }
    return out;
}

// Rejecting zero and negative dimensions here also means the kernel sizes and channel counts taken
// from a weight shape are at least 1.
std::size_t elements(const std::vector<int>& shape) {
    std::size_t n = 1;
    for (int d : shape) {
        // Bounded so that the product of four cannot overflow.
        if (d <= 0 || d > 4096) unsupported("weight dimension out of range");
        n *= static_cast<std::size_t>(d);
    }
    return n;
}

// Accepts [1, h, w, c], and [1, c] as a 1x1 picture of c channels. Any other rank, or a batch
// other than 1, is refused because a Shape has no place for it.
Shape activation_shape(const TensorInfo& t) {
    const auto& s = t.shape;
    Shape shape;
    if (s.size() == 4 && s[0] == 1)
        shape = {s[1], s[2], s[3]};
    else if (s.size() == 2 && s[0] == 1)
        shape = {1, 1, s[1]};
    else
        unsupported("activation shape of " + t.name);
    // Small enough that every index into it fits an int.
    constexpr int limit = 1 << 12;
    // The limits on single dimensions are tested first, so the 64-bit product cannot overflow. A
    // tensor of exactly 2^28 floats still passes. Single-channel tensors are counted as if padded,
    // which is stricter than their real size.
    if (shape.h < 1 || shape.w < 1 || shape.c < 1 || shape.h > limit || shape.w > limit || shape.c > limit ||
        static_cast<long long>(shape.h) * shape.w * padded_channels(shape.c) > (1LL << 28))
        unsupported("activation size of " + t.name);
    return shape;
}

}  // namespace

// Walks the operators in the model's order, emitting at most one step for an operator. Constants
// are collected first, since the steps copy rearranged weights from them; buffers are assigned
// last, once the readers of all slots are known.
void Segmenter::Network::build(const ModelInfo& model) {
    const std::size_t tensor_count = model.tensors.size();
    Constants constants;
    constants.values.resize(tensor_count);
    constants.present.assign(tensor_count, false);
    for (std::size_t i = 0; i < tensor_count; ++i) {
        const auto& t = model.tensors[i];
        // int32 constants, such as MEAN's axes, are left out because widen() would refuse them;
        // the MEAN case reads its axes from the raw bytes.
        if (t.data != nullptr && t.type != TensorType::int32) {
            constants.values[i] = widen(t);
            constants.present[i] = true;
        }
    }

    // How many operators read each tensor: an activation is folded into the
    // operator before it only when nothing else reads that one's output.
    std::vector<int> readers(tensor_count, 0);
    // Negative indices stand for absent inputs and are skipped. An operator that reads a tensor
    // twice counts twice. Being the model's output does not count as a reader, so the folding
    // condition tests for that separately.
    for (const auto& op : model.operators)
        for (int i : op.inputs)
            if (i >= 0) ++readers[static_cast<std::size_t>(i)];

    // Each activation tensor is written once, by the step that creates its
    // slot (or is the graph's input).
    std::vector<int> slot_of(tensor_count, -1);
    // Called after the inputs have been looked up, so an operator that reads its own output fails
    // in input_slot_of.
    const auto slot = [&](int tensor) {
        if (tensor < 0) unsupported("operator without an output");
        auto& s = slot_of[static_cast<std::size_t>(tensor)];
        if (s >= 0) unsupported("tensor written twice");
        s = static_cast<int>(shapes.size());
        shapes.push_back(activation_shape(model.tensors[static_cast<std::size_t>(tensor)]));
        return s;
    };
    // Constants get no slot, so a constant passed where an activation is expected is refused here
    // too. This check is also what ensures that the operators come in an order that can be
    // executed.
    const auto input_slot_of = [&](int tensor) {
        if (tensor < 0 || slot_of[static_cast<std::size_t>(tensor)] < 0) unsupported("input read before written");
        return slot_of[static_cast<std::size_t>(tensor)];
    };
    const auto put = [&](const std::vector<float>& values) {
        const std::size_t at = store.size();
        store.insert(store.end(), values.begin(), values.end());
        return at;
    };
    // The kernels load biases a whole register at a time, so the padding has to exist. Its zeros,
    // together with the zero weights of padded channels, keep the padded output channels at 0 for
    // finite inputs; relu, relu6 and hard_swish all map 0 to 0.
    const auto padded_bias = [&](const std::vector<float>& bias, int channels) {
        std::vector<float> b(static_cast<std::size_t>(padded_channels(channels)), 0.0f);
        if (bias.size() != static_cast<std::size_t>(channels)) unsupported("bias size");
        std::copy(bias.begin(), bias.end(), b.begin());
        return put(b);
    };

    // The input takes slot 0 before any operator is looked at, since the first one to read it
    // needs its slot.
    input_slot = slot(model.input);
    const auto& ops = model.operators;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        const OperatorInfo& op = ops[k];
        if (op.inputs.empty() || op.outputs.size() != 1) unsupported(op.name + ": inputs or outputs");
        // Resolved while building: the widened values are filed under the output tensor too, where
        // the convolution that reads them finds them. No step is emitted.
        if (op.kind == OperatorKind::dequantize) {
            const int from = op.inputs[0], to = op.outputs[0];
            if (to < 0) unsupported("DEQUANTIZE without an output");
            constants.values[static_cast<std::size_t>(to)] = constants.get(from);
            constants.present[static_cast<std::size_t>(to)] = true;
            continue;
        }
        int out_tensor = op.outputs[0];
        Step step;
        switch (op.kind) {
        case OperatorKind::conv_2d:
        case OperatorKind::depthwise_conv_2d:
        case OperatorKind::transpose_conv_bias: {
            if (op.inputs.size() != 3) unsupported(op.name + " without weights and bias");
            const int in = input_slot_of(op.inputs[0]);
            const Shape is = shapes[static_cast<std::size_t>(in)];
            const auto& wshape = model.tensors[static_cast<std::size_t>(op.inputs[1])].shape;
            const auto& w = constants.get(op.inputs[1]);
            const auto& b = constants.get(op.inputs[2]);
            if (wshape.size() != 4 || elements(wshape) != w.size()) unsupported("weight shape");
            // ConvArgs has one stride for both axes and no dilation.
            if (op.stride_w != op.stride_h || op.stride_w < 1 || op.dilation_w != 1 || op.dilation_h != 1)
                unsupported("strides or dilation");
            const int kh = wshape[1], kw = wshape[2];
            ConvArgs& a = step.conv;
            a.in_h = is.h;
            a.in_w = is.w;
            a.in_c = is.c;
            a.in_stride = is.stride();
            a.kernel_h = kh;
            a.kernel_w = kw;
            a.stride = op.stride_w;
            a.activation = activation_of(op.activation);
            int out_c = 0;
            if (op.kind == OperatorKind::depthwise_conv_2d) {
                // [1][kh][kw][c], multiplier 1, to [kh][kw][padded c].
                out_c = wshape[3];
                // With multiplier 1, output channel c depends on input channel c alone, which lets
                // the kernel multiply whole registers of channels.
                if (wshape[0] != 1 || out_c != is.c || op.depth_multiplier != 1) unsupported("depthwise shape");
                const int cs = is.stride();
                std::vector<float> ours(static_cast<std::size_t>(kh * kw * cs), 0.0f);
                for (int t = 0; t < kh * kw; ++t)
                    for (int c = 0; c < out_c; ++c)
                        ours[static_cast<std::size_t>(t * cs + c)] = w[static_cast<std::size_t>(t * out_c + c)];
                step.kind = StepKind::depthwise;
                step.weights = put(ours);
                step.bias = padded_bias(b, out_c);
            } else if (op.kind == OperatorKind::conv_2d) {
                // [out][kh][kw][in] to [kh][kw][in][padded out].
                out_c = wshape[0];
                if (wshape[3] != is.c) unsupported("convolution input channels");
                const int os = padded_channels(out_c);
                std::vector<float> ours(static_cast<std::size_t>(kh * kw * is.c * os), 0.0f);
                // The output channel varies fastest in our layout, so one load gives a register of
                // output channels for one input channel. For a 3x3 kernel with 4 inputs, o = 2, t
                // = 5 and i = 1 move from (2 * 9 + 5) * 4 + 1 = 93 to (5 * 4 + 1) * os + 2 = 21 *
                // os + 2.
                for (int o = 0; o < out_c; ++o)
                    for (int t = 0; t < kh * kw; ++t)
                        for (int i = 0; i < is.c; ++i)
                            ours[static_cast<std::size_t>((t * is.c + i) * os + o)] =
                                w[static_cast<std::size_t>((o * kh * kw + t) * is.c + i)];
                step.kind = StepKind::conv;
                step.weights = put(ours);
                step.bias = padded_bias(b, out_c);
            } else {
                // [out][kh][kw][in] to [in][padded (kh kw out)], column
                // (ky kw + kx) out + o; the bias repeated for every tap.
                out_c = wshape[0];
                if (wshape[3] != is.c) unsupported("transposed convolution input channels");
                // The kernel computes this as a 1x1 convolution with one column per tap and output
                // channel, then spreads the columns over the output. A 2x2 kernel with one output
                // channel has 4 columns, for taps (0,0), (0,1), (1,0) and (1,1).
                const int columns = kh * kw * out_c;
                const int cs = padded_channels(columns);
                std::vector<float> ours(static_cast<std::size_t>(is.c * cs), 0.0f);
                std::vector<float> bias(static_cast<std::size_t>(columns));
                if (b.size() != static_cast<std::size_t>(out_c)) unsupported("bias size");
                for (int o = 0; o < out_c; ++o)
                    for (int t = 0; t < kh * kw; ++t) {
                        // Each tap yields a finished output pixel, so it needs the full bias
                        // itself.
                        bias[static_cast<std::size_t>(t * out_c + o)] = b[static_cast<std::size_t>(o)];
                        for (int i = 0; i < is.c; ++i)
                            ours[static_cast<std::size_t>(i * cs + t * out_c + o)] =
                                w[static_cast<std::size_t>((o * kh * kw + t) * is.c + i)];
                    }
                step.kind = StepKind::transpose_conv;
                step.weights = put(ours);
                step.bias = padded_bias(bias, columns);
                // One input row's worth of columns, which the kernel refills for every row.
                scratch.resize(std::max(scratch.size(), static_cast<std::size_t>(is.w * cs)));
            }
            step.in0 = in;
            if (step.kind == StepKind::transpose_conv) {
                // With kernel and stride equal, the blocks written by neighbouring input pixels
                // tile the output without overlap. The kernel relies on it: it stores the taps and
                // does not sum them.
                if (kh != a.stride || kw != a.stride) unsupported("transposed convolution kernel other than its stride");
                a.out_h = is.h * a.stride;
                a.out_w = is.w * a.stride;
            } else if (op.padding_same) {
                // Returns the padding and sets the output size through its last argument.
                a.pad_top = same_padding_before(is.h, kh, a.stride, a.out_h);
                a.pad_left = same_padding_before(is.w, kw, a.stride, a.out_w);
            } else {
                // No padding, so the window has to fit: 7 rows with kernel 3 and stride 2 give (7
                // - 3) / 2 + 1 = 3.
                a.out_h = (is.h - kh) / a.stride + 1;
                a.out_w = (is.w - kw) / a.stride + 1;
            }
            a.out_c = out_c;
            // Fold a RELU or HARD_SWISH that alone reads this output.
            if (k + 1 < ops.size() && a.activation == Activation::none && out_tensor != model.output &&
                readers[static_cast<std::size_t>(out_tensor)] == 1 && ops[k + 1].inputs.size() == 1 &&
                ops[k + 1].inputs[0] == out_tensor && ops[k + 1].outputs.size() == 1 &&
                (ops[k + 1].kind == OperatorKind::relu || ops[k + 1].kind == OperatorKind::hard_swish)) {
                a.activation = ops[k + 1].kind == OperatorKind::relu ? Activation::relu : Activation::hard_swish;
                // The step writes the activation's output directly. The tensor in between gets no
                // slot, and skipping the next operator keeps the activation from being applied
                // twice.
                out_tensor = ops[k + 1].outputs[0];
                ++k;
            }
            step.out = slot(out_tensor);
            const Shape os = shapes[static_cast<std::size_t>(step.out)];
            // The buffer is sized from the shape the model declares, while the kernel writes as
            // many pixels as the computed geometry says. A mismatch would write past the buffer or
            // leave part of it stale.
            if (os.h != a.out_h || os.w != a.out_w || os.c != out_c) unsupported("convolution output shape");
            // For a single output channel this is 1 although a convolution's weights were padded
            // above; check_single_channels() refuses that combination for conv and depthwise
            // steps.
            a.out_stride = os.stride();
            break;
        }
        case OperatorKind::add:
        case OperatorKind::mul: {
            if (op.inputs.size() != 2) unsupported(op.name + " inputs");
            step.in0 = input_slot_of(op.inputs[0]);
            step.in1 = input_slot_of(op.inputs[1]);
            step.out = slot(out_tensor);
            step.conv.activation = activation_of(op.activation);
            const Shape s0 = shapes[static_cast<std::size_t>(step.in0)];
            Shape s1 = shapes[static_cast<std::size_t>(step.in1)];
            const Shape so = shapes[static_cast<std::size_t>(step.out)];
            // scale_channels wants the picture in in0 and the 1x1 factors in in1. If the model
            // lists a 1x1x16 tensor before a 36x64x16 one, the two are swapped and s1 again
            // describes the factors.
            if (op.kind == OperatorKind::mul && s0.h * s0.w == 1 && s1.h * s1.w > 1) {
                std::swap(step.in0, step.in1);
                s1 = s0;
            }
            const Shape big = shapes[static_cast<std::size_t>(step.in0)];
            if (big.h != so.h || big.w != so.w || big.c != so.c || s1.c != so.c) unsupported(op.name + " shapes");
            // ADD takes two pictures of equal size and MUL a picture and one factor per channel;
            // no other broadcast has a kernel.
            if (s1.h == so.h && s1.w == so.w && op.kind == OperatorKind::add) {
                step.kind = StepKind::add;
            } else if (s1.h * s1.w == 1 && op.kind == OperatorKind::mul) {
                step.kind = StepKind::scale_channels;
            } else {
                unsupported(op.name + " broadcast");
            }
            break;
        }
        case OperatorKind::mean: {
            if (op.inputs.size() != 2 || op.inputs[1] < 0) unsupported("MEAN without its axes");
            const auto& axes = model.tensors[static_cast<std::size_t>(op.inputs[1])];
            std::vector<int> axis(axes.size / 4);
            if (axes.type != TensorType::int32 || axes.data == nullptr || axis.size() != 2)
                unsupported("MEAN axes");
            // The two values are copied after the type, the data pointer and the count of exactly
            // two have been checked.
            std::memcpy(axis.data(), axes.data, 8);
            if (axis[0] != 1 || axis[1] != 2) unsupported("MEAN over other axes than height and width");
            step.kind = StepKind::mean;
            step.in0 = input_slot_of(op.inputs[0]);
            step.out = slot(out_tensor);
            if (shapes[static_cast<std::size_t>(step.out)].c != shapes[static_cast<std::size_t>(step.in0)].c)
                unsupported("MEAN shape");
            break;
        }
        case OperatorKind::average_pool_2d: {
            // Only the pool over the whole picture, which is MEAN over
            // height and width.
            step.kind = StepKind::mean;
            step.in0 = input_slot_of(op.inputs[0]);
            step.out = slot(out_tensor);
            const Shape is = shapes[static_cast<std::size_t>(step.in0)];
            const Shape os = shapes[static_cast<std::size_t>(step.out)];
            // Strides and padding are not consulted, since a window as large as the input has a
            // single position.
            if (op.filter_h != is.h || op.filter_w != is.w || os.h != 1 || os.w != 1 || os.c != is.c ||
                op.activation != FusedActivation::none)
                unsupported("AVERAGE_POOL_2D other than over the whole picture");
            break;
        }
        case OperatorKind::resize_bilinear: {
            // The kernel computes source positions from half-pixel centres, so another convention
            // would shift the picture.
            if (op.align_corners || !op.half_pixel_centers) unsupported("resize without half-pixel centres");
            step.kind = StepKind::resize;
            step.in0 = input_slot_of(op.inputs[0]);
            step.out = slot(out_tensor);
            if (shapes[static_cast<std::size_t>(step.out)].c != shapes[static_cast<std::size_t>(step.in0)].c)
                unsupported("resize shape");
            break;
        }
        case OperatorKind::logistic:
        case OperatorKind::relu:
        case OperatorKind::hard_swish:
            step.kind = op.kind == OperatorKind::logistic ? StepKind::logistic : StepKind::activate;
            // A logistic step gets hard_swish here, without effect: run() calls k.logistic without
            // an activation.
            step.conv.activation = op.kind == OperatorKind::relu ? Activation::relu : Activation::hard_swish;
            step.in0 = input_slot_of(op.inputs[0]);
            step.out = slot(out_tensor);
            // Comparing the number of floats is enough, as these kernels treat both tensors as
            // flat arrays.
            if (shapes[static_cast<std::size_t>(step.out)].floats() != shapes[static_cast<std::size_t>(step.in0)].floats())
                unsupported(op.name + " shape");
            break;
        default:
            unsupported("operator " + op.name);
        }
        steps.push_back(step);
    }
    if (slot_of[static_cast<std::size_t>(model.output)] < 0) unsupported("output never written");
    output_slot = slot_of[static_cast<std::size_t>(model.output)];
    const Shape in = shapes[static_cast<std::size_t>(input_slot)];
    const Shape out = shapes[static_cast<std::size_t>(output_slot)];
    // run() feeds 3 floats a pixel and copies out one float a pixel at the input's size, so both
    // ends have to match that.
    if (in.c != 3 || out.c != 1 || out.h != in.h || out.w != in.w) unsupported("input or output shape");
    native_size = in.h == height && in.w == width;
    // Both fits keep the width: a model 256 wide.
    if (!native_size && in.w != width) unsupported("model input not 256 pixels wide");
    if (!native_size && fit == Fit::letterbox) {
        if (in.h < height) unsupported("letterbox into a model input lower than the picture");
        // A model input of 256 rows gives (256 - 144) / 2 = 56 rows above the picture. If the
        // difference is odd, the extra row is below.
        bar = (in.h - height) / 2;
    }
    // One reader of another kind is enough to require the padded copy, because kernels such as
    // depthwise load whole registers and would run into the next pixel's channels.
    input_in_place = std::none_of(steps.begin(), steps.end(), [&](const Step& s) {
        return (s.in0 == input_slot && s.kind != StepKind::conv) || s.in1 == input_slot;
    });
    if (!native_size) fitted.assign(static_cast<std::size_t>(in.h * in.w * 3), 0.0f);
    check_single_channels();
    assign_buffers();
}

// Kernels that step over channels a register at a time need the padded
// stride; element-wise ones need a whole number of registers.
void Segmenter::Network::check_single_channels() const {
    const auto stride = [&](int slot) { return shapes[static_cast<std::size_t>(slot)].stride(); };
    for (const Step& s : steps) {
        // These kernels advance a register at a time and have no loop for a remainder, so a length
        // that is not a multiple would be read and written past its end.
        const bool elementwise =
            s.kind == StepKind::add || s.kind == StepKind::logistic || s.kind == StepKind::activate;
        if (elementwise && shapes[static_cast<std::size_t>(s.out)].floats() % channel_align != 0)
            unsupported("element-wise step of an odd size");
        // A transposed convolution reads just the real input channels and has its own branch for
        // an unpadded output.
        if (elementwise || s.kind == StepKind::transpose_conv) continue;
        if (stride(s.out) < channel_align || stride(s.in0) < channel_align || (s.in1 >= 0 && stride(s.in1) < channel_align))
            unsupported("single-channel tensor in a step over channels");
    }
}

// Activations share buffers once their last reader is done, so that the
// working set stays in the caches. A step's output never shares with its
// inputs.
void Segmenter::Network::assign_buffers() {
    const int slot_count = static_cast<int>(shapes.size());
    const int step_count = static_cast<int>(steps.size());
    std::vector<int> last_read(static_cast<std::size_t>(slot_count), -1);
    for (int i = 0; i < step_count; ++i) {
        const Step& s = steps[static_cast<std::size_t>(i)];
        // Steps are visited in order, so the last assignment leaves the latest reader.
        last_read[static_cast<std::size_t>(s.in0)] = i;
        if (s.in1 >= 0) last_read[static_cast<std::size_t>(s.in1)] = i;
    }
    // One past the last step, so the result's buffer is not released and run() can copy from it at
    // the end.
    last_read[static_cast<std::size_t>(output_slot)] = step_count;

    buffer_of.assign(static_cast<std::size_t>(slot_count), -1);
    std::vector<int> free_buffers;
    // Takes the smallest free buffer that is large enough: with 400, 900 and 600 floats free and
    // 500 needed, the one of 600. Smaller buffers are not grown; if none fits, a new one is added.
    const auto take = [&](int slot) {
        const auto need = static_cast<std::size_t>(shapes[static_cast<std::size_t>(slot)].floats());
        auto best = free_buffers.end();
        for (auto it = free_buffers.begin(); it != free_buffers.end(); ++it) {
            const std::size_t size = buffers[static_cast<std::size_t>(*it)].size();
            if (size >= need && (best == free_buffers.end() || size < buffers[static_cast<std::size_t>(*best)].size()))
                best = it;
        }
        if (best == free_buffers.end()) {
            buffer_of[static_cast<std::size_t>(slot)] = static_cast<int>(buffers.size());
            buffers.emplace_back(need, 0.0f);
        } else {
            buffer_of[static_cast<std::size_t>(slot)] = *best;
            free_buffers.erase(best);
        }
    };
    const auto release_after = [&](int slot, int step) {
        if (slot >= 0 && last_read[static_cast<std::size_t>(slot)] <= step)
            free_buffers.push_back(buffer_of[static_cast<std::size_t>(slot)]);
    };
    // Claimed before any output, because run() may fill it before the first step. A model that
    // reads the caller's RGB in place keeps the slot but leaves it unfilled.
    take(input_slot);
    for (int i = 0; i < step_count; ++i) {
        const Step& s = steps[static_cast<std::size_t>(i)];
        // The output is taken while the inputs still hold their buffers; releasing them first
        // could make a convolution overwrite pixels it has yet to read.
        take(s.out);
        release_after(s.in0, i);
        // When a tensor is added to itself, releasing it twice would list its buffer as free twice
        // and hand it to two live tensors.
        if (s.in1 != s.in0) release_after(s.in1, i);
        release_after(s.out, i);  // written but never read
    }
}

Segmenter::Segmenter(const std::uint8_t* model, std::size_t size, Path path, Fit fit)
    : network_(std::make_unique<Network>()), path_(path) {
    // Checked before kernels_for(), so that the table of a path this processor cannot run is not
    // requested.
    if (!path_supported(path)) throw std::invalid_argument("segmentation: code path not supported here");
    network_->kernels = &kernels_for(path);
    network_->fit = fit;
    // build() copies the constants it needs into its own store, so the Network keeps no pointer
    // into the model's bytes.
    network_->build(read_tflite_model(model, size));
}

int Segmenter::model_width() const { return network_->shapes[static_cast<std::size_t>(network_->input_slot)].w; }
int Segmenter::model_height() const { return network_->shapes[static_cast<std::size_t>(network_->input_slot)].h; }

// Defined here, where Network is a complete type, as destroying the pointer to it requires.
Segmenter::~Segmenter() = default;

// Reads width * height * 3 floats from picture and writes width * height floats to mask.
void Segmenter::run(const float* picture, float* mask) {
    Network& n = *network_;
    const Kernels& k = *n.kernels;
    const Shape& model_in = n.shapes[static_cast<std::size_t>(n.input_slot)];
    const int model_pixels = model_in.h * model_in.w;
    const float* rgb = picture;
    if (!n.native_size) {
        if (n.fit == Fit::stretch) {
            // The rows can be resized on their own because build() requires the model to be as
            // wide as the picture.
            resize_rows(picture, height, n.fitted.data(), model_in.h, width * 3);
        } else {
            std::copy_n(picture, width * height * 3, n.fitted.begin() + n.bar * width * 3);
        }
        rgb = n.fitted.data();
    }
    if (!n.input_in_place) {
        float* input = n.data(n.input_slot);
        const int in_stride = model_in.stride();
        // Repeated on every run: a step of the previous one may have reused this buffer, which is
        // also why the padding is cleared again.
        for (int p = 0; p < model_pixels; ++p) {
            float* to = input + p * in_stride;
            for (int c = 0; c < 3; ++c) to[c] = rgb[p * 3 + c];
            for (int c = 3; c < in_stride; ++c) to[c] = 0.0f;
        }
    }

    for (const Step& s : n.steps) {
        const float* in0 = n.data(s.in0);
        float* out = n.data(s.out);
        const Shape& is = n.shapes[static_cast<std::size_t>(s.in0)];
        const Shape& os = n.shapes[static_cast<std::size_t>(s.out)];
        switch (s.kind) {
        case StepKind::conv:
        case StepKind::depthwise:
        case StepKind::transpose_conv: {
            // A copy, so that the pointers of this run do not end up in the stored step.
            ConvArgs a = s.conv;
            a.in = in0;
            if (n.input_in_place && s.in0 == n.input_slot) {
                a.in = rgb;
                // Must change along with the pointer: the caller's pixels are 3 floats apart, not
                // the padded stride recorded in the step.
                a.in_stride = 3;
            }
            a.out = out;
            a.weights = n.store.data() + s.weights;
            a.bias = n.store.data() + s.bias;
            a.scratch = n.scratch.data();
            (s.kind == StepKind::conv ? k.conv : s.kind == StepKind::depthwise ? k.depthwise : k.transpose_conv)(a);
            break;
        }
        case StepKind::add:
            k.add(in0, n.data(s.in1), out, os.floats(), s.conv.activation);
            break;
        case StepKind::scale_channels:
            // The pixel count and stride are those of the output, which build() made equal to
            // in0's; in1 supplies one pixel of factors.
            k.scale_channels(in0, n.data(s.in1), out, os.h * os.w, os.stride(),
                             s.conv.activation);
            break;
        case StepKind::mean:
            k.mean(in0, out, is.h * is.w, is.stride());
            break;
        case StepKind::resize:
            k.resize_bilinear({in0, is.h, is.w, out, os.h, os.w, os.stride()});
            break;
        case StepKind::logistic:
            k.logistic(in0, out, os.floats());
            break;
        case StepKind::activate:
            k.activate(in0, out, os.floats(), s.conv.activation);
            break;
        }
    }
    const float* result = n.data(n.output_slot);
    const Shape& model_out = n.shapes[static_cast<std::size_t>(n.output_slot)];
    if (n.native_size) {
        std::copy_n(result, width * height, mask);
    } else if (n.fit == Fit::letterbox) {
        // Skips the mask rows that belong to the black bar; the mask has one float a pixel, so a
        // row is `width` floats.
        std::copy_n(result + n.bar * width, width * height, mask);
    } else {
        // Undoes the stretch by resizing the model's rows back to the picture's height.
        resize_rows(result, model_out.h, mask, height, width);
    }
}

}  // namespace zelcam::segmentation

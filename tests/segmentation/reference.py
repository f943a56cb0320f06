"""A reference forward pass of the person-segmentation model in numpy, in
float64, independent of the C++ inference. Each convention the model relies
on can be switched to a wrong variant, to show that the comparison would
catch it."""
import numpy as np

import tflite_reader

# The conventions and their wrong variants (Conventions() is the right one).
class Conventions:
    def __init__(self, padding_odd_first=False, resize_asymmetric=False,
                 hard_sigmoid_slope=None, flush_half_subnormals=False,
                 exp_unclamped=False):
        self.padding_odd_first = padding_odd_first      # odd pad pixel at top/left
        self.resize_asymmetric = resize_asymmetric      # src = dst * scale, no half-pixel centres
        self.hard_sigmoid_slope = hard_sigmoid_slope    # e.g. 0.2: x * clip(0.2x + 0.5, 0, 1)
        self.flush_half_subnormals = flush_half_subnormals
        self.exp_unclamped = exp_unclamped              # 2^n built in the exponent bits without a range limit


def widen_half(raw, conv):
    """float16 constants to float64; subnormals are kept unless told."""
    values = raw.astype(np.float64)
    if conv.flush_half_subnormals:
        bits = raw.view(np.uint16)
        values[(bits & 0x7C00) == 0] = 0.0
    return values


def exp_by_exponent_bits(x):
    """exp(x) as a vectorised kernel computes it: 2^n * 2^f with n rounded
    and 2^n written into a float32's exponent field, without clamping x first,
    so that n beyond the exponent's range wraps."""
    t = x * np.log2(np.e)
    n = np.round(t)
    f = t - n
    bits = ((n.astype(np.int64) + 127) << 23) & 0xFFFFFFFF
    scale = bits.astype(np.uint32).view(np.float32).astype(np.float64)
    return scale * np.exp2(f)


def same_padding(size, kernel, stride, conv):
    out = -(-size // stride)
    total = max((out - 1) * stride + kernel - size, 0)
    first = total - total // 2 if conv.padding_odd_first else total // 2
    return out, first, total - first


def pad_input(x, kh, kw, stride, conv):
    oh, top, bottom = same_padding(x.shape[0], kh, stride, conv)
    ow, left, right = same_padding(x.shape[1], kw, stride, conv)
    return np.pad(x, ((top, bottom), (left, right), (0, 0))), oh, ow


def conv2d(x, w, b, stride, same, conv):
    """x HxWxC, w OxKhxKwxC (the model's order), b O."""
    o, kh, kw, _ = w.shape
    if same:
        x, oh, ow = pad_input(x, kh, kw, stride, conv)
    else:
        oh, ow = (x.shape[0] - kh) // stride + 1, (x.shape[1] - kw) // stride + 1
    out = np.zeros((oh, ow, o)) + b
    for i in range(kh):
        for j in range(kw):
            patch = x[i:i + stride * (oh - 1) + 1:stride, j:j + stride * (ow - 1) + 1:stride, :]
            out += patch @ w[:, i, j, :].T
    return out


def depthwise(x, w, b, stride, conv):
    """w 1xKhxKwxC."""
    _, kh, kw, c = w.shape
    x, oh, ow = pad_input(x, kh, kw, stride, conv)
    out = np.zeros((oh, ow, c)) + b
    for i in range(kh):
        for j in range(kw):
            out += x[i:i + stride * (oh - 1) + 1:stride, j:j + stride * (ow - 1) + 1:stride, :] * w[0, i, j, :]
    return out


def transpose_conv(x, w, b, stride):
    """Kernel equal to the stride: every output pixel comes from one input
    pixel. w OxKhxKwxC."""
    o, kh, kw, _ = w.shape
    h, wd, _ = x.shape
    out = np.zeros((h * stride, wd * stride, o)) + b
    for i in range(kh):
        for j in range(kw):
            out[i::stride, j::stride, :] += x @ w[:, i, j, :].T
    return out


def resize_bilinear(x, oh, ow, conv):
    def taps(out_size, in_size):
        scale = in_size / out_size
        d = np.arange(out_size)
        src = d * scale if conv.resize_asymmetric else (d + 0.5) * scale - 0.5
        src = np.clip(src, 0, in_size - 1)
        lo = np.floor(src).astype(int)
        hi = np.minimum(lo + 1, in_size - 1)
        return lo, hi, src - lo
    y0, y1, fy = taps(oh, x.shape[0])
    x0, x1, fx = taps(ow, x.shape[1])
    top = x[y0][:, x0] * (1 - fx)[None, :, None] + x[y0][:, x1] * fx[None, :, None]
    bottom = x[y1][:, x0] * (1 - fx)[None, :, None] + x[y1][:, x1] * fx[None, :, None]
    return top * (1 - fy)[:, None, None] + bottom * fy[:, None, None]


def logistic(x, conv):
    e = exp_by_exponent_bits(-x) if conv.exp_unclamped else np.exp(-x)
    return 1.0 / (1.0 + e)


def hard_swish(x, conv):
    if conv.hard_sigmoid_slope is not None:
        return x * np.clip(conv.hard_sigmoid_slope * x + 0.5, 0, 1)
    return x * np.clip(x + 3, 0, 6) / 6


def run(model, image, conv=Conventions(), dtype=np.float64):
    """image HxWx3 float in [0,1] at the model's input size; returns the
    HxW mask and the smallest input any LOGISTIC saw. Every operator's
    result is rounded to dtype."""
    tensors, operators, input_index, output_index = model
    # Activations are kept as HxWxC, without the batch dimension.
    values = {input_index: np.asarray(image, dtype=dtype)}
    for i, t in enumerate(tensors):
        if t["value"] is not None:
            values[i] = t["value"]
    lowest_logit = np.inf

    def act(x, code):
        if code == 0:
            return x
        if code == 1:
            return np.maximum(x, 0)
        if code == 3:
            return np.clip(x, 0, 6)
        raise ValueError("fused activation %d" % code)

    for op in operators:
        a = [values.get(i) for i in op.inputs]
        o = op.options
        if op.kind == "DEQUANTIZE":
            r = widen_half(a[0], conv)
        elif op.kind == "CONV_2D":
            r = act(conv2d(a[0], a[1], a[2], o.scalar(1, "i"), o.scalar(0, "b") == 0, conv), o.scalar(3, "b"))
        elif op.kind == "DEPTHWISE_CONV_2D":
            assert o.scalar(0, "b") == 0 and o.scalar(3, "i") == 1
            r = act(depthwise(a[0], a[1], a[2], o.scalar(1, "i"), conv), o.scalar(4, "b"))
        elif op.kind == "ADD":
            r = act(a[0] + a[1], o.scalar(0, "b"))
        elif op.kind == "MUL":
            r = act(a[0] * a[1], o.scalar(0, "b"))
        elif op.kind == "MEAN":
            assert list(a[1]) == [1, 2]
            r = a[0].mean(axis=(0, 1), keepdims=True)
        elif op.kind == "AVERAGE_POOL_2D":
            # Only the pool whose filter covers the whole input.
            assert (o.scalar(4, "i"), o.scalar(3, "i")) == a[0].shape[:2] and o.scalar(5, "b") == 0
            r = a[0].mean(axis=(0, 1), keepdims=True)
        elif op.kind == "HARD_SWISH":
            r = hard_swish(a[0], conv)
        elif op.kind == "RELU":
            r = np.maximum(a[0], 0)
        elif op.kind == "LOGISTIC":
            lowest_logit = min(lowest_logit, float(a[0].min()))
            r = logistic(a[0], conv)
        elif op.kind == "RESIZE_BILINEAR":
            assert o.scalar(2, "b") == 0 and o.scalar(3, "b") == 1
            r = resize_bilinear(a[0], int(a[1][0]), int(a[1][1]), conv)
        elif op.kind == "Convolution2DTransposeBias":
            stride = int(np.frombuffer(op.custom_options, dtype="<i4")[1])
            r = transpose_conv(a[0], a[1], a[2], stride)
        else:
            raise ValueError("operator " + op.kind)
        values[op.outputs[0]] = r.astype(dtype)
    return values[output_index][:, :, 0], lowest_logit


def segment(model, picture, fit="letterbox", conv=Conventions(), dtype=np.float64):
    """The 144x256 mask of a 144x256x3 picture, fitted to a model of
    another input size: letterboxed (centred between zero rows, the mask
    cut back out) or stretched (resized bilinearly there and back)."""
    tensors, _, input_index, _ = model
    _, h, w, _ = tensors[input_index]["shape"]
    ph, pw = picture.shape[:2]
    if (h, w) == (ph, pw):
        return run(model, picture, conv, dtype)[0]
    if fit == "letterbox":
        assert w == pw and h >= ph
        bar = (h - ph) // 2
        image = np.zeros((h, w, 3))
        image[bar:bar + ph] = picture
        return run(model, image.astype(dtype), conv, dtype)[0][bar:bar + ph]
    image = resize_bilinear(picture, h, w, conv).astype(dtype)
    mask = run(model, image, conv, dtype)[0]
    return resize_bilinear(mask[:, :, None], ph, pw, conv)[:, :, 0].astype(dtype)


def load(path):
    return tflite_reader.read_model(path)

/*
 * Reads a TFLite model file into a ModelInfo: its tensors, its operators with their options, and
 * its one input and output. Buffer does the bounds-checked reads, Table finds fields through a
 * table's vtable, and read_tflite_model() walks from the root to the codes, buffers and the single
 * subgraph. Codes and buffers are read first, because operators and tensors refer to them by
 * index. Constants are not copied: tensors point into the caller's bytes, which must outlive the
 * result. Damaged structure throws ModelError, while an unknown operator is only marked and left
 * for the network builder to refuse.
 */
#include "tflite_model.h"

#include <cstring>
#include <limits>

namespace zelcam::segmentation {
namespace {

// The FlatBuffers wire format: a table begins with a signed 32-bit offset
// back to its vtable; the vtable holds its own size, the table's size and one
// 16-bit offset per field (0: absent, the default applies). Tables, vectors
// and strings are reached through unsigned 32-bit offsets relative to where
// the offset itself is stored; a vector is a 32-bit count and its elements.
class Buffer {
public:
    Buffer(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    const std::uint8_t* data() const { return data_; }

    // Compares with the space left instead of adding, since pos + bytes could wrap around. In a
    // file of 100 bytes, 8 bytes at 96 fail because only 4 are left; 0 bytes at 100 pass.
    void check(std::size_t pos, std::size_t bytes) const {
        if (pos > size_ || bytes > size_ - pos) throw ModelError("model file: offset out of range");
    }

    // Copies the value out because a position in the file need not be aligned for T.
    template <typename T>
    T read(std::size_t pos) const {
        check(pos, sizeof(T));
        T value;
        std::memcpy(&value, data_ + pos, sizeof(T));
        return value;
    }

    // An offset of 24 stored at position 100 leads to 124. The target is not tested here but by
    // the read that uses it.
    std::size_t follow(std::size_t pos) const { return pos + read<std::uint32_t>(pos); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// A view of one table, cheap to copy. It keeps a pointer to the Buffer, which must outlive it;
// both stay inside read_tflite_model().
class Table {
public:
    Table(const Buffer& buffer, std::size_t pos) : buffer_(&buffer), pos_(pos) {
        const auto back = buffer.read<std::int32_t>(pos);
        // The offset is signed and subtracted, so the vtable may lie on either side of its table:
        // a table at 200 with offset 40 has it at 160. The wider signed type lets a result before
        // the start of the file show up as negative.
        const auto vtable = static_cast<long long>(pos) - back;
        if (vtable < 0) throw ModelError("model file: bad vtable offset");
        vtable_ = static_cast<std::size_t>(vtable);
        vtable_size_ = buffer.read<std::uint16_t>(vtable_);
    }

    // The absolute position of field `index`, or 0 when it is absent.
    std::size_t field(int index) const {
        // The first 4 bytes of a vtable are its two sizes, so field 3 has its entry at byte 10.
        const auto at = static_cast<std::size_t>(4 + 2 * index);
        // A vtable may end before the later fields, as in a file written before these were added
        // to the schema. They count as absent rather than as an error.
        if (at + 2 > vtable_size_) return 0;
        const auto offset = buffer_->read<std::uint16_t>(vtable_ + at);
        // 0 can stand for absent, because a present field has an offset above 0 and so a position
        // above 0.
        return offset == 0 ? 0 : pos_ + offset;
    }

    template <typename T>
    T scalar(int index, T fallback) const {
        const auto pos = field(index);
        return pos == 0 ? fallback : buffer_->read<T>(pos);
    }

    const Buffer& buffer() const { return *buffer_; }

    bool has(int index) const { return field(index) != 0; }

    Table table(int index) const {
        const auto pos = field(index);
        // Stricter than vector(), which takes an absent field for an empty vector. Callers with an
        // optional table ask has() first.
        if (pos == 0) throw ModelError("model file: a required table is missing");
        return Table(*buffer_, buffer_->follow(pos));
    }

    // A vector field: its element count and the position of its first element.
    struct Span {
        std::size_t count = 0;
        std::size_t first = 0;
    };
    Span vector(int index, std::size_t element_size) const {
        const auto pos = field(index);
        if (pos == 0) return {};
        const auto start = buffer_->follow(pos);
        const std::size_t count = buffer_->read<std::uint32_t>(start);
        // Keeps count * element_size from wrapping round to a small number that would pass the
        // bounds check below.
        if (count > std::numeric_limits<std::size_t>::max() / element_size)
            throw ModelError("model file: vector too long");
        // Once this passes, the file really holds that many elements, so the memory that tables()
        // and ints() set aside is bounded by the file's size.
        buffer_->check(start + 4, count * element_size);
        return {count, start + 4};
    }

    std::vector<Table> tables(int index) const {
        const auto span = vector(index, 4);
        std::vector<Table> result;
        result.reserve(span.count);
        // Each element is an offset relative to its own place, not to the start of the vector, so
        // follow() gets the element's position.
        for (std::size_t i = 0; i < span.count; ++i)
            result.emplace_back(*buffer_, buffer_->follow(span.first + 4 * i));
        return result;
    }

    std::vector<int> ints(int index) const {
        const auto span = vector(index, 4);
        std::vector<int> result(span.count);
        for (std::size_t i = 0; i < span.count; ++i) result[i] = buffer_->read<std::int32_t>(span.first + 4 * i);
        return result;
    }

    std::string string(int index) const {
        const auto span = vector(index, 1);
        return std::string(reinterpret_cast<const char*>(buffer_->data() + span.first), span.count);
    }

    Span bytes(int index) const { return vector(index, 1); }

private:
    const Buffer* buffer_;
    std::size_t pos_;
    std::size_t vtable_ = 0;
    std::size_t vtable_size_ = 0;
};

// Field numbers of the TFLite schema's tables, in declaration order.
namespace model_field { enum { version, operator_codes, subgraphs, description, buffers }; }
namespace code_field { enum { deprecated_builtin_code, custom_code, version, builtin_code }; }
namespace graph_field { enum { tensors, inputs, outputs, operators, name }; }
namespace tensor_field { enum { shape, type, buffer, name }; }
namespace buffer_field { enum { data }; }
namespace operator_field { enum { opcode_index, inputs, outputs, builtin_options_type, builtin_options, custom_options }; }

// A code outside this list is no error yet. It becomes `unsupported`, and the network builder
// refuses it with the operator's name in the message.
OperatorKind builtin_kind(int code) {
    switch (code) {
    case 0: return OperatorKind::add;
    case 1: return OperatorKind::average_pool_2d;
    case 3: return OperatorKind::conv_2d;
    case 4: return OperatorKind::depthwise_conv_2d;
    case 6: return OperatorKind::dequantize;
    case 14: return OperatorKind::logistic;
    case 18: return OperatorKind::mul;
    case 19: return OperatorKind::relu;
    case 23: return OperatorKind::resize_bilinear;
    case 40: return OperatorKind::mean;
    case 117: return OperatorKind::hard_swish;
    default: return OperatorKind::unsupported;
    }
}

// Codes without a counterpart here become `other`, which the network builder refuses for the
// operators whose fused activation it reads.
FusedActivation activation(std::int8_t code) {
    switch (code) {
    case 0: return FusedActivation::none;
    case 1: return FusedActivation::relu;
    case 3: return FusedActivation::relu6;
    default: return FusedActivation::other;
    }
}

TensorType tensor_type(std::int8_t code) {
    switch (code) {
    case 0: return TensorType::float32;
    case 1: return TensorType::float16;
    case 2: return TensorType::int32;
    default: return TensorType::other;
    }
}

// Needs info.kind to be set, because the field numbers below belong to a different options table
// for each kind: the fused activation is field 3 for a convolution but 4 for a depthwise one.
void read_options(const Table& op, OperatorInfo& info) {
    if (info.kind == OperatorKind::transpose_conv_bias) {
        // The custom operator's options are a raw record of three 32-bit
        // integers: padding (1 SAME, 2 VALID), stride across, stride down.
        const auto span = op.bytes(operator_field::custom_options);
        // Twelve bytes cover the three reads below at offsets 0, 4 and 8.
        if (span.count < 12) throw ModelError("model file: transposed convolution without its options");
        info.padding_same = op.buffer().read<std::int32_t>(span.first) == 1;
        info.stride_w = op.buffer().read<std::int32_t>(span.first + 4);
        info.stride_h = op.buffer().read<std::int32_t>(span.first + 8);
        return;
    }
    // Without an options table the defaults of OperatorInfo stay as they are.
    if (!op.has(operator_field::builtin_options)) return;
    const Table o = op.table(operator_field::builtin_options);
    switch (info.kind) {
    case OperatorKind::conv_2d:
        // Code 0 is SAME, which is also the schema's default and so is not stored in the file when
        // it applies.
        info.padding_same = o.scalar<std::int8_t>(0, 0) == 0;
        // An absent stride reads as 0, which the network builder refuses for convolutions. An
        // absent dilation below reads as 1, meaning none.
        info.stride_w = o.scalar<std::int32_t>(1, 0);
        info.stride_h = o.scalar<std::int32_t>(2, 0);
        info.activation = activation(o.scalar<std::int8_t>(3, 0));
        info.dilation_w = o.scalar<std::int32_t>(4, 1);
        info.dilation_h = o.scalar<std::int32_t>(5, 1);
        break;
    case OperatorKind::depthwise_conv_2d:
        info.padding_same = o.scalar<std::int8_t>(0, 0) == 0;
        info.stride_w = o.scalar<std::int32_t>(1, 0);
        info.stride_h = o.scalar<std::int32_t>(2, 0);
        info.depth_multiplier = o.scalar<std::int32_t>(3, 0);
        info.activation = activation(o.scalar<std::int8_t>(4, 0));
        info.dilation_w = o.scalar<std::int32_t>(5, 1);
        info.dilation_h = o.scalar<std::int32_t>(6, 1);
        break;
    case OperatorKind::average_pool_2d:
        info.padding_same = o.scalar<std::int8_t>(0, 0) == 0;
        info.stride_w = o.scalar<std::int32_t>(1, 0);
        info.stride_h = o.scalar<std::int32_t>(2, 0);
        // The network builder compares the filter with the input's size, as it accepts only a pool
        // over the whole picture.
        info.filter_w = o.scalar<std::int32_t>(3, 0);
        info.filter_h = o.scalar<std::int32_t>(4, 0);
        info.activation = activation(o.scalar<std::int8_t>(5, 0));
        break;
    case OperatorKind::add:
    case OperatorKind::mul:
        info.activation = activation(o.scalar<std::int8_t>(0, 0));
        break;
    case OperatorKind::mean:
        info.keep_dims = o.scalar<std::uint8_t>(0, 0) != 0;
        break;
    case OperatorKind::resize_bilinear:
        info.align_corners = o.scalar<std::uint8_t>(2, 0) != 0;
        info.half_pixel_centers = o.scalar<std::uint8_t>(3, 0) != 0;
        break;
    default:
        break;
    }
}

}  // namespace

ModelInfo read_tflite_model(const std::uint8_t* data, std::size_t size) {
    const Buffer buffer(data, size);
    // The first 8 bytes are the root table's offset and the file identifier. They are checked here
    // because memcmp below reads the bytes directly, not through read().
    buffer.check(0, 8);
    if (std::memcmp(data + 4, "TFL3", 4) != 0) throw ModelError("not a TFLite model");
    const Table model(buffer, buffer.follow(0));

    struct Code {
        OperatorKind kind;
        std::string name;
    };
    std::vector<Code> codes;
    for (const Table& c : model.tables(model_field::operator_codes)) {
        // Codes up to 127 are in the old byte field; newer files repeat or
        // extend them in the 32-bit one.
        const int old_code = c.scalar<std::int8_t>(code_field::deprecated_builtin_code, 0);
        const int new_code = c.scalar<std::int32_t>(code_field::builtin_code, 0);
        // An absent field reads as 0, so the larger one is the code that was set. An older file
        // with 3 in the byte field only gives 3; a code above 127 does not fit the byte field and
        // wins through the 32-bit one.
        const int code = old_code > new_code ? old_code : new_code;
        // 32 is the code for custom operators, which are told apart by name only.
        if (code == 32) {
            std::string custom = c.string(code_field::custom_code);
            const auto kind = custom == "Convolution2DTransposeBias" ? OperatorKind::transpose_conv_bias
                                                                     : OperatorKind::unsupported;
            codes.push_back({kind, std::move(custom)});
        } else {
            codes.push_back({builtin_kind(code), "builtin " + std::to_string(code)});
        }
    }

    // Kept as positions by buffer number, so several tensors can name the same buffer.
    std::vector<Table::Span> buffers;
    for (const Table& b : model.tables(model_field::buffers)) buffers.push_back(b.bytes(buffer_field::data));

    const auto graphs = model.tables(model_field::subgraphs);
    if (graphs.size() != 1) throw ModelError("model file: expected one subgraph");
    const Table& graph = graphs[0];

    ModelInfo info;
    for (const Table& t : graph.tables(graph_field::tensors)) {
        TensorInfo tensor;
        tensor.name = t.string(tensor_field::name);
        tensor.shape = t.ints(tensor_field::shape);
        tensor.type = tensor_type(t.scalar<std::int8_t>(tensor_field::type, 0));
        const auto index = t.scalar<std::uint32_t>(tensor_field::buffer, 0);
        if (index >= buffers.size()) throw ModelError("model file: tensor names a missing buffer");
        // An empty buffer marks a tensor without constant data, such as an activation. Its data
        // and size keep their defaults, and the network builder tells constants by a data pointer
        // that is not null.
        if (buffers[index].count > 0) {
            tensor.data = data + buffers[index].first;
            tensor.size = buffers[index].count;
        }
        info.tensors.push_back(std::move(tensor));
    }
    // -1 passes, since it stands for an optional input that was left out. Whoever uses the indices
    // has to test for it; with three tensors the accepted values are -1 to 2.
    const auto check_indices = [&](const std::vector<int>& indices) {
        for (int i : indices)
            if (i < -1 || i >= static_cast<int>(info.tensors.size()))
                throw ModelError("model file: operator names a missing tensor");
    };
    for (const Table& o : graph.tables(graph_field::operators)) {
        OperatorInfo op;
        const auto code = o.scalar<std::uint32_t>(operator_field::opcode_index, 0);
        if (code >= codes.size()) throw ModelError("model file: operator names a missing code");
        op.kind = codes[code].kind;
        op.name = codes[code].name;
        op.inputs = o.ints(operator_field::inputs);
        op.outputs = o.ints(operator_field::outputs);
        check_indices(op.inputs);
        check_indices(op.outputs);
        // Comes after the kind is set, which decides how the options are read.
        read_options(o, op);
        info.operators.push_back(std::move(op));
    }
    const auto inputs = graph.ints(graph_field::inputs);
    const auto outputs = graph.ints(graph_field::outputs);
    if (inputs.size() != 1 || outputs.size() != 1) throw ModelError("model file: expected one input and one output");
    check_indices(inputs);
    check_indices(outputs);
    info.input = inputs[0];
    info.output = outputs[0];
    return info;
}

}  // namespace zelcam::segmentation

// Reads a .tflite model (a FlatBuffer) into plain structures: its tensors
// (shape, element type, constant data), the operators of its one subgraph in
// execution order with the options this system uses, and the graph's input
// and output tensor. Every offset is checked against the file's size; a
// malformed or unsupported file throws ModelError.
//
// The structures point into the caller's bytes (constant data), which must
// outlive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelcam::segmentation {

struct ModelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class TensorType { float32, float16, int32, other };

struct TensorInfo {
    std::string name;
    std::vector<int> shape;
    TensorType type = TensorType::other;
    const std::uint8_t* data = nullptr;  // constant contents, or null
    std::size_t size = 0;                // bytes at data
};

enum class OperatorKind {
    add, average_pool_2d, conv_2d, depthwise_conv_2d, dequantize, logistic, mul, relu, resize_bilinear,
    mean, hard_swish, transpose_conv_bias, unsupported
};

// The fused activation of CONV_2D, DEPTHWISE_CONV_2D, AVERAGE_POOL_2D, ADD and MUL.
enum class FusedActivation { none, relu, relu6, other };

struct OperatorInfo {
    OperatorKind kind = OperatorKind::unsupported;
    std::string name;                 // builtin or custom name, for messages
    std::vector<int> inputs;          // tensor indices; -1 for an omitted input
    std::vector<int> outputs;
    bool padding_same = true;         // convolutions and pooling: SAME (else VALID)
    int stride_w = 1, stride_h = 1;   // convolutions and pooling
    int filter_w = 0, filter_h = 0;   // AVERAGE_POOL_2D
    int depth_multiplier = 1;         // DEPTHWISE_CONV_2D
    int dilation_w = 1, dilation_h = 1;
    FusedActivation activation = FusedActivation::none;
    bool keep_dims = false;           // MEAN
    bool align_corners = false;       // RESIZE_BILINEAR
    bool half_pixel_centers = false;  // RESIZE_BILINEAR
};

struct ModelInfo {
    std::vector<TensorInfo> tensors;
    std::vector<OperatorInfo> operators;
    int input = -1;   // the subgraph's one input tensor
    int output = -1;  // and its one output tensor
};

// Parses `size` bytes at `data`.
ModelInfo read_tflite_model(const std::uint8_t* data, std::size_t size);

}  // namespace zelcam::segmentation

// Person segmentation over a selfie model: a 256x144 RGB picture in, a
// 256x144 mask out (near 1 where a person is, near 0 for the background).
// A model whose input has another size gets the picture fitted to it and
// its mask brought back to 256x144 (Fit).
//
// The model is read once (tflite_model.h), its float16 weights widened to
// float into our own layout, activations folded into the convolutions before
// them. run() then does no allocation. A Segmenter serves one thread at a
// time; separate Segmenters share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kernels.h"
#include "tflite_model.h"

namespace zelcam::segmentation {

// How a 256x144 picture is fed to a model with another input size, 256
// wide (other models are refused).
enum class Fit {
    // Centred between black bars (a model at least 144 high): the person
    // keeps its proportions, and the mask is the model's rows beside the
    // picture, not resampled.
    letterbox,
    // Resized to the model's height (bilinear, half-pixel centres: each row
    // a blend of the two nearest), the mask resized back the same way.
    stretch,
};

class Segmenter {
public:
    static constexpr int width = 256;
    static constexpr int height = 144;

    // Reads the model from `size` bytes at `model`, which are not used after
    // the constructor returns. Throws ModelError for a malformed file or one
    // that is not this kind of model, std::invalid_argument for a path this
    // processor lacks (cpu_features.h).
    // `fit` matters only for a model whose input is not 256x144.
    Segmenter(const std::uint8_t* model, std::size_t size, Path path, Fit fit = Fit::letterbox);
    ~Segmenter();
    Segmenter(const Segmenter&) = delete;
    Segmenter& operator=(const Segmenter&) = delete;

    // picture: height rows of width pixels, each three floats R, G, B in [0, 1],
    // row after row without gaps. mask: height * width floats in [0, 1].
    void run(const float* picture, float* mask);

    Path path() const { return path_; }
    // The model's own input size.
    int model_width() const;
    int model_height() const;

private:
    struct Network;
    std::unique_ptr<Network> network_;
    Path path_;
};

}  // namespace zelcam::segmentation

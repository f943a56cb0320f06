// Person segmentation over the selfie model: a 256x144 RGB picture in, a
// 256x144 mask out (near 1 where a person is, near 0 for the background).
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

class Segmenter {
public:
    static constexpr int width = 256;
    static constexpr int height = 144;

    // Reads the model from `size` bytes at `model`, which are not used after
    // the constructor returns. Throws ModelError for a malformed file or one
    // that is not this kind of model, std::invalid_argument for a path this
    // processor lacks (cpu_features.h).
    Segmenter(const std::uint8_t* model, std::size_t size, Path path);
    ~Segmenter();
    Segmenter(const Segmenter&) = delete;
    Segmenter& operator=(const Segmenter&) = delete;

    // rgb: height rows of width pixels, each three floats R, G, B in [0, 1],
    // row after row without gaps. mask: height * width floats in [0, 1].
    void run(const float* rgb, float* mask);

    Path path() const { return path_; }

private:
    struct Network;
    std::unique_ptr<Network> network_;
    Path path_;
};

}  // namespace zelcam::segmentation

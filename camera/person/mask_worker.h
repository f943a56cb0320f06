// Person segmentation for a live source, on a thread of its own, so that a
// frame never waits for an inference: the frames use the newest mask there is.
#pragma once

#include <cstdint>
#include <memory>

#include "image.h"
#include "kernels.h"

namespace zelcam_camera {

// Owns a thread that loads the model embedded in this library (its bytes
// found once per process and shared by every worker; each worker's thread
// widens its own copy of the weights to float) and runs the segmentation
// over the newest input handed to it, unless that input shows the same still
// scene as the one it last ran on (scene_change.h). Construction starts the thread and
// returns at once; it throws std::bad_alloc when memory runs out. The destructor stops the
// thread, waiting at most for the inference under way.
class MaskWorker {
public:
    MaskWorker();
    // The same on the given code path (cpu_features.h), for tests; a path
    // this processor lacks gives no masks.
    explicit MaskWorker(zelcam::segmentation::Path path);
    MaskWorker(const MaskWorker&) = delete;
    MaskWorker& operator=(const MaskWorker&) = delete;
    ~MaskWorker();

    // Hands over a model input (zelcam::picture::mask_width x mask_height
    // pixels of three floats R, G, B in [0, 1]), copied, and the window of
    // the frame it was cut from (LiveCompositor::model_input), which goes
    // with its mask. An input not yet started is replaced. Never waits for
    // an inference.
    void submit(const float* rgb, const zelcam::picture::Window& window = {});

    // Copies the newest mask (mask_width * mask_height floats in [0, 1],
    // 1 = person) to `mask`, and, when `input` is not null, the input it was
    // made from (as submit() took it) to `input`, and when `window` is not
    // null, that input's window, and when `number` is not null, which
    // inference made it (1 the first); false, and nothing copied, while
    // there is none (no input yet, the first inference not done, or the
    // model unusable).
    bool newest(float* mask, float* input = nullptr, zelcam::picture::Window* window = nullptr,
                std::uint64_t* number = nullptr);

    // How many inferences this worker has run to the end.
    std::uint64_t inferences();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Whether this processor runs the segmentation at the frame rate.
bool segmentation_at_frame_rate();

} // namespace zelcam_camera

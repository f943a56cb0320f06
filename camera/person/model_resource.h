// The person-segmentation model embedded in this library as an RCDATA
// resource (segmentation_model.rc): the .tflite file as its package ships it.
// The number is shared with the resource script, which reads this header too.
#pragma once

#define ZELCAM_MODEL_RESOURCE 1002

#ifndef RC_INVOKED
#include <cstddef>
#include <cstdint>

namespace zelcam_camera {

struct ModelBytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The model's bytes inside this library's mapped image: valid while the
// library stays loaded, never to be freed or written. Empty (null, 0) when
// the resource is missing.
ModelBytes embedded_model();

} // namespace zelcam_camera
#endif

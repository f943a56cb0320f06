// Which code paths this processor and its operating system can run.
#pragma once

#include "kernels.h"

namespace zelcam::segmentation {

// x86-64: true for scalar and SSE2 on every processor; AVX2 needs the AVX2
// and FMA instructions and the operating system saving the 256-bit
// registers. 64-bit Arm: true for scalar and NEON, which every such
// processor has. False for the other architecture's paths.
bool path_supported(Path path);

// The fastest supported path. The inference is in float, so no kernel gains
// from the Arm dot product (an integer instruction): where the picture rows
// ask for it, they use src/common/arm_features.h.
Path best_path();

}  // namespace zelcam::segmentation

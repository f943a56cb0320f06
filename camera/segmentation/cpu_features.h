// Which code paths this processor and its operating system can run.
#pragma once

#include "kernels.h"

namespace zelcam::segmentation {

// True for scalar and SSE2 on every x86-64; AVX2 needs the AVX2 and FMA
// instructions and the operating system saving the 256-bit registers.
bool path_supported(Path path);

// The fastest supported path.
Path best_path();

}  // namespace zelcam::segmentation

// The 64-bit Arm paths (cpu_features.cpp has the x86-64 ones). NEON
// (Advanced SIMD) is part of the Armv8-A base that Windows and Linux on
// 64-bit Arm require, so nothing is asked of the processor.
#include "cpu_features.h"

namespace zelcam::segmentation {

bool path_supported(Path path) {
    switch (path) {
    case Path::scalar:
    case Path::neon: return true;
    case Path::sse2:
    case Path::avx2: return false;
    }
    return false;
}

Path best_path() { return Path::neon; }

}  // namespace zelcam::segmentation

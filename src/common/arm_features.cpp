#include "arm_features.h"

#include <atomic>

namespace zelcam::arm {
namespace {

std::atomic<DotProduct> forced{DotProduct::detect};

}  // namespace

bool has_dot_product() {
    switch (forced.load(std::memory_order_relaxed)) {
    case DotProduct::off: return false;
    case DotProduct::on: return true;
    case DotProduct::detect: break;
    }
    static const bool detected = system_has_dot_product();
    return detected;
}

void force_dot_product(DotProduct answer) { forced.store(answer, std::memory_order_relaxed); }

}  // namespace zelcam::arm

// Windows on Arm keeps the ID registers from user programs; it answers
// through IsProcessorFeaturePresent. Older SDK headers lack the constant.
#include <windows.h>

#include "arm_features.h"

#ifndef PF_ARM_V82_DP_INSTRUCTIONS_AVAILABLE
#define PF_ARM_V82_DP_INSTRUCTIONS_AVAILABLE 43
#endif

namespace zelcam::arm {

bool system_has_dot_product() { return IsProcessorFeaturePresent(PF_ARM_V82_DP_INSTRUCTIONS_AVAILABLE) != FALSE; }

}  // namespace zelcam::arm

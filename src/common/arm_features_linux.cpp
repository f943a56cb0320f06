// Linux reports the processor's features to every program in the auxiliary
// vector; reading the ID registers directly would trap into the kernel
// (which emulates them) for the same answer.
#include <sys/auxv.h>

#include "arm_features.h"

namespace zelcam::arm {

bool system_has_dot_product() { return (getauxval(AT_HWCAP) & HWCAP_ASIMDDP) != 0; }

}  // namespace zelcam::arm

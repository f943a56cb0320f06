// PLACEHOLDER until registration lands.
#include "registration.h"
std::int32_t register_virtual_camera() { return -1; }

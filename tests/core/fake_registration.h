// Stands in for the Windows registration command in native tests.
#pragma once

#include <cstdint>

namespace fake_registration {
// What the next register_virtual_camera() returns; it also records the call
// as "register_virtual_camera" among the recording camera's calls.
extern std::int32_t result;
} // namespace fake_registration

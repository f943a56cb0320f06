#include "fake_registration.h"

#include "recording_camera.h"
#include "registration.h"

std::int32_t fake_registration::result = 0;

std::int32_t register_virtual_camera() {
    // Recorded through a library call so that the order of all calls shows.
    zel_cam_register("<fake registration>");
    return fake_registration::result;
}

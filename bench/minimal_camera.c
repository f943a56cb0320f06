/* A camera library that does nothing: the eight functions with fixed answers,
 * in plain C with no runtime of its own to start. Beside it, zelcam.exe costs
 * what the tool itself costs: loading, its library's loading at the least,
 * the log, the switches and the output. */
#include "zelcam.h"

static const CameraEntry cameras[1] = {{0, "Minimal Camera"}};

const char* zel_cam_get_version(void) { return "minimal camera library"; }

const CameraEntry* zel_cam_enumerate_cameras(uint64_t* count) {
    *count = 1;
    return cameras;
}

int32_t zel_cam_register(const char* library_path) { return library_path != 0 ? 0 : -1; }
int32_t zel_cam_unregister(void) { return 0; }
int32_t zel_cam_select_camera(uint32_t id) { return (int32_t)(id & 0u); }
int32_t zel_cam_set_blur_level(int32_t level) { return level & 0; }
int32_t zel_cam_set_bg_image(const char* path) { return path != 0 ? 0 : -1; }
int32_t zel_cam_can_blur(void) { return 1; }

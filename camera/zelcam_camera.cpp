// PLACEHOLDER until the stand-in library lands.
#include "zelcam.h"
extern "C" {
const char* zel_cam_get_version(void) { return "placeholder"; }
// The count is set to 0 along with the null return, so a caller that loops over count entries
// never reads the pointer; `count` itself must not be null.
const CameraEntry* zel_cam_enumerate_cameras(uint64_t* count) { *count = 0; return nullptr; }
int32_t zel_cam_register(const char*) { return 0; }
int32_t zel_cam_unregister(void) { return 0; }
int32_t zel_cam_select_camera(uint32_t) { return 0; }
int32_t zel_cam_set_blur_level(int32_t) { return 0; }
int32_t zel_cam_set_bg_image(const char*) { return 0; }
int32_t zel_cam_can_blur(void) { return 0; }
}

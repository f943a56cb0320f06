// zelcam.dll, our own camera library: one virtual camera whose registration
// and settings live in the current user's registry key
// HKEY_CURRENT_USER\Software\Zelvora Nimbrel\ZelCam (no administrator rights,
// nothing outside the user's profile). Every call reads or writes that key
// afresh, so its effects last beyond the process and show in the next run.
//
// Values of the key:
//   LibraryPath  string  the path given to zel_cam_register; the virtual camera
//                        is registered while it holds a non-empty string
//   Camera       number  the last id given to zel_cam_select_camera
//   BlurLevel    number  the last level given to zel_cam_set_blur_level
//   Background   string  the last path given to zel_cam_set_bg_image
//
// The functions:
//   zel_cam_get_version        "ZelCam camera library <version>", static text.
//   zel_cam_enumerate_cameras  while registered: count 1 and the one entry
//                              {id 0, "ZelCam Virtual Camera"}; otherwise count
//                              0 and null. The entry is static: it stays valid
//                              for the life of the library.
//   zel_cam_register           stores LibraryPath (replacing an earlier one).
//   zel_cam_unregister         removes LibraryPath; the settings stay.
//   zel_cam_select_camera      stores Camera; any id is taken.
//   zel_cam_set_blur_level     stores BlurLevel when 0..10; other levels are
//                              refused and change nothing.
//   zel_cam_set_bg_image       stores Background, an empty path included (no
//                              picture); the file is not opened.
//   zel_cam_can_blur           1 while registered, 0 otherwise.
// The int32_t results are 0 on success, otherwise a Windows error code:
// ERROR_INVALID_PARAMETER (87) for a null or empty library path, a null
// picture path or a level outside 0..10; ERROR_FILE_NOT_FOUND (2) from
// zel_cam_unregister when nothing was registered; or what the registry
// reported. A null count pointer is left alone.
//
// The library has no DllMain and keeps no state of its own between calls.
#include "zelcam.h"

#include "registry_settings.h"

#include <windows.h>

using zelcam_camera::remove_value;
using zelcam_camera::store_number;
using zelcam_camera::store_text;
using zelcam_camera::stored_text;

namespace {

const char library_path_value[] = "LibraryPath";
const char camera_value[] = "Camera";
const char blur_level_value[] = "BlurLevel";
const char background_value[] = "Background";

const CameraEntry virtual_camera[] = {{0, "ZelCam Virtual Camera"}};

bool registered() {
    const auto path = stored_text(library_path_value);
    return path && !path->empty();
}

} // namespace

extern "C" {

const char* zel_cam_get_version(void) { return "ZelCam camera library " ZELCAM_LIBRARY_VERSION; }

const CameraEntry* zel_cam_enumerate_cameras(uint64_t* count) {
    const bool present = registered();
    if (count != nullptr) *count = present ? 1 : 0;
    return present ? virtual_camera : nullptr;
}

int32_t zel_cam_register(const char* library_path) {
    if (library_path == nullptr || *library_path == '\0') return ERROR_INVALID_PARAMETER;
    return store_text(library_path_value, library_path);
}

int32_t zel_cam_unregister(void) { return remove_value(library_path_value); }

int32_t zel_cam_select_camera(uint32_t id) { return store_number(camera_value, id); }

int32_t zel_cam_set_blur_level(int32_t level) {
    if (level < 0 || level > 10) return ERROR_INVALID_PARAMETER;
    return store_number(blur_level_value, static_cast<uint32_t>(level));
}

int32_t zel_cam_set_bg_image(const char* path) {
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    return store_text(background_value, path);
}

int32_t zel_cam_can_blur(void) { return registered() ? 1 : 0; }

} // extern "C"

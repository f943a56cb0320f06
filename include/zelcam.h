/* The camera library zelcam.dll as the tool sees it.
 *
 * Eight plain C functions, imported by their unmangled names. All text is
 * narrow 8-bit text, NUL-terminated. The library owns what it returns (the
 * version text, the camera array); both stay valid at least until the caller
 * has printed them, and the caller never frees or keeps them. Text passed in
 * lives only for the duration of the call; the library copies what it keeps.
 * No call reports failure to the tool: the int32_t results are informative
 * only and the tool never examines them. */
#ifndef ZELCAM_H
#define ZELCAM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(ZELCAM_BUILDING_LIBRARY)
#define ZELCAM_API __declspec(dllexport)
#elif defined(_WIN32)
#define ZELCAM_API __declspec(dllimport)
#else
#define ZELCAM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One element of the camera list: 260 bytes, elements back to back. */
typedef struct CameraEntry {
    uint32_t id;    /* bytes 0..3 */
    char name[256]; /* bytes 4..259, NUL-terminated within the field */
} CameraEntry;

/* The library's own version text; never null. */
ZELCAM_API const char* zel_cam_get_version(void);

/* Stores the number of cameras through `count` and returns the first of that
 * many entries (may be null when the count is 0). */
ZELCAM_API const CameraEntry* zel_cam_enumerate_cameras(uint64_t* count);

/* Registers the virtual camera implemented by the library file at
 * `library_path` (the full path of zelcam.dll). */
ZELCAM_API int32_t zel_cam_register(const char* library_path);

/* Removes the virtual camera's registration. */
ZELCAM_API int32_t zel_cam_unregister(void);

/* Selects the camera with this identifier; not checked against the list. */
ZELCAM_API int32_t zel_cam_select_camera(uint32_t id);

/* Sets the blur level; the caller has limited it to 0..10. */
ZELCAM_API int32_t zel_cam_set_blur_level(int32_t level);

/* Sets the background picture, the path as the user typed it (may be empty). */
ZELCAM_API int32_t zel_cam_set_bg_image(const char* path);

/* Whether the system can blur; an opaque signed answer that is printed as is. */
ZELCAM_API int32_t zel_cam_can_blur(void);

#ifdef __cplusplus
}

static_assert(sizeof(CameraEntry) == 260, "CameraEntry must be 260 bytes");
static_assert(offsetof(CameraEntry, name) == 4, "CameraEntry::name starts at byte 4");
#endif

#endif

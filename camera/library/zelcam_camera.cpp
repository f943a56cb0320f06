// zelcam.dll's eight functions, as the tool calls them: a DirectShow virtual
// camera registered for the current user, the system's video input devices,
// and the camera's settings.
//
//   zel_cam_get_version        "ZelCam camera library <version>", static text.
//   zel_cam_enumerate_cameras  the system's video input devices in the system
//                              device enumerator's order, ids from 0; names
//                              in the system code page (a character it lacks
//                              becomes "?", never a look-alike), cut on a
//                              character boundary to fit the 255 bytes before
//                              the NUL. Count 0 and null when there is none.
//                              Every list returned stays valid for the life
//                              of the library.
//   zel_cam_register           registers the camera for the current user
//                              (camera_registration.h: the keys below
//                              HKEY_CURRENT_USER\Software\Classes, the path
//                              as the library file) in the 64-bit view, and
//                              zelcam32.dll when that file lies in the same
//                              folder in the 32-bit view, replacing earlier
//                              registrations in both. A missing zelcam32.dll
//                              is no failure: only 64-bit hosts see the
//                              camera then.
//   zel_cam_unregister         removes exactly what zel_cam_register wrote,
//                              in both views.
//   zel_cam_select_camera      stores Camera; any id is taken. Also stores
//                              CameraDevice, the display name of the device
//                              at that position of zel_cam_enumerate_cameras'
//                              list, the camera's live source; removes it
//                              when no device is there or the device is our
//                              own camera, which never feeds itself.
//   zel_cam_set_blur_level     stores BlurLevel when 0..10; other levels are
//                              refused and change nothing.
//   zel_cam_set_bg_image       stores Background, an empty path included (no
//                              picture), a relative one made absolute against
//                              the caller's current folder; the file is not
//                              opened.
//   zel_cam_can_blur           1 while the camera is registered where this
//                              user's programs can load it (its class, per
//                              user or for the machine, names a file that
//                              exists) and this processor runs the person
//                              segmentation at the frame rate (AVX2 and FMA,
//                              their registers saved by the system:
//                              mask_worker.h), otherwise 0.
// The settings are values of HKEY_CURRENT_USER\Software\Zelvora Nimbrel\ZelCam
// (registry_settings.h), which registration never touches: Camera (number),
// CameraDevice (UTF-16 string), BlurLevel (number), Background (string).
//
// The int32_t results are 0 on success, otherwise a Windows error code:
// ERROR_INVALID_PARAMETER (87) for a null or empty library path, a null
// picture path or a level outside 0..10; ERROR_FILE_NOT_FOUND (2) from
// zel_cam_unregister when nothing was registered; or what the registry
// reported. A null count pointer is left alone.
#include "zelcam.h"

#include "camera_registration.h"
#include "mask_worker.h"
#include "registry_settings.h"
#include "video_devices.h"
#include "wide_text.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

using zelcam_camera::background_value;
using zelcam_camera::blur_level_value;
using zelcam_camera::camera_device_value;
using zelcam_camera::camera_value;
using zelcam_camera::store_number;
using zelcam_camera::store_text;

namespace {

// `path` made absolute against this process's current folder, as the camera,
// running inside another program with a current folder of its own, must
// open it. The path as given where it cannot be made absolute, or where the
// absolute form would not survive the code page (the current folder's name
// holds characters it lacks).
std::string absolute_path(const char* path) {
    const std::wstring given = widen(path);
    if (given.empty()) return path;
    std::wstring full(given.size() + MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return path;
        if (length < full.size()) {
            full.resize(length);
            std::string narrowed = narrow(full);
            return widen(narrowed) == full ? narrowed : std::string(path);
        }
        full.assign(length, L'\0');
    }
    return path;
}

bool same_list(const std::vector<CameraEntry>& a, const std::vector<CameraEntry>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const CameraEntry& x, const CameraEntry& y) {
               return x.id == y.id && std::strcmp(x.name, y.name) == 0;
           });
}

// Returns a list that stays where it is for the life of the library: an
// equal list returned before, or this one, kept from now on. So a caller may
// hold a list across later calls, and repeated listing does not grow memory.
const CameraEntry* kept_list(std::vector<CameraEntry> list) {
    static std::mutex guard;
    static std::list<std::vector<CameraEntry>> lists;
    const std::lock_guard<std::mutex> lock(guard);
    for (const auto& kept : lists) {
        if (same_list(kept, list)) return kept.data();
    }
    return lists.emplace_back(std::move(list)).data();
}

// zelcam32.dll in the folder of `path`; empty when `path` names no folder.
std::wstring sibling_32bit_library(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L"";
    return path.substr(0, slash + 1) + L"zelcam32.dll";
}

} // namespace

extern "C" {

const char* zel_cam_get_version(void) { return "ZelCam camera library " ZELCAM_LIBRARY_VERSION; }

const CameraEntry* zel_cam_enumerate_cameras(uint64_t* count) {
    const std::vector<std::wstring> names = zelcam_camera::video_input_device_names();
    std::vector<CameraEntry> list(names.size(), CameraEntry{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        list[i].id = static_cast<uint32_t>(i);
        const std::string name = narrow_within(names[i], sizeof list[i].name - 1);
        std::memcpy(list[i].name, name.data(), name.size());
    }
    if (count != nullptr) *count = list.size();
    return list.empty() ? nullptr : kept_list(std::move(list));
}

int32_t zel_cam_register(const char* library_path) {
    using zelcam_camera::ClassesRoot;
    using zelcam_camera::View;
    if (library_path == nullptr || *library_path == '\0') return ERROR_INVALID_PARAMETER;
    const std::wstring path = widen(library_path);
    // An earlier 32-bit registration goes first, whether or not a 32-bit
    // file comes with this one, so that none names another folder's file.
    const std::int32_t cleared = zelcam_camera::unregister_camera(ClassesRoot::user, View::bits32);
    if (cleared != 0 && cleared != ERROR_FILE_NOT_FOUND) return cleared;
    const std::int32_t status = zelcam_camera::register_camera(ClassesRoot::user, View::bits64, path);
    if (status != 0) return status;
    const std::wstring path32 = sibling_32bit_library(path);
    if (path32.empty() || !zelcam_camera::is_file(path32)) return 0;
    // Windows keeps the user's 32-bit CLSID apart (Wow6432Node); Wine shows
    // one key in both views, where a 32-bit write would replace the 64-bit
    // registration. The 32-bit view was emptied above, so the camera's class
    // seen there now is the 64-bit one: the views are one key, and Wine's
    // 32-bit COM reads only the machine's classes anyway.
    if (zelcam_camera::camera_class_present(ClassesRoot::user, View::bits32)) return 0;
    const std::int32_t status32 = zelcam_camera::register_camera(ClassesRoot::user, View::bits32, path32);
    if (status32 != 0) zelcam_camera::unregister_camera(ClassesRoot::user, View::bits64);
    return status32;
}

int32_t zel_cam_unregister(void) {
    using zelcam_camera::ClassesRoot;
    using zelcam_camera::View;
    const std::int32_t status64 = zelcam_camera::unregister_camera(ClassesRoot::user, View::bits64);
    const std::int32_t status32 = zelcam_camera::unregister_camera(ClassesRoot::user, View::bits32);
    if (status64 == ERROR_FILE_NOT_FOUND && status32 == ERROR_FILE_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
    if (status64 != 0 && status64 != ERROR_FILE_NOT_FOUND) return status64;
    return status32 == ERROR_FILE_NOT_FOUND ? 0 : status32;
}

int32_t zel_cam_select_camera(uint32_t id) {
    const std::int32_t status = store_number(camera_value, id);
    if (status != 0) return status;
    const std::vector<zelcam_camera::VideoInputDevice> devices = zelcam_camera::video_input_devices();
    if (id < devices.size() && !devices[id].ours && !devices[id].display_name.empty())
        return zelcam_camera::store_wide_text(camera_device_value, devices[id].display_name);
    const std::int32_t removed = zelcam_camera::remove_value(camera_device_value);
    return removed == ERROR_FILE_NOT_FOUND ? 0 : removed;
}

int32_t zel_cam_set_blur_level(int32_t level) {
    if (level < 0 || level > 10) return ERROR_INVALID_PARAMETER;
    return store_number(blur_level_value, static_cast<uint32_t>(level));
}

int32_t zel_cam_set_bg_image(const char* path) {
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    return store_text(background_value, absolute_path(path).c_str());
}

int32_t zel_cam_can_blur(void) {
    return zelcam_camera::camera_loadable() && zelcam_camera::segmentation_at_frame_rate() ? 1 : 0;
}

} // extern "C"

// The virtual camera's registration with the system: the COM class of its
// source filter and its entry among the video input devices, as keys below a
// classes root (the user's or the machine's Software\Classes):
//
//   CLSID\{camera CLSID}\InprocServer32
//       (default)       REG_SZ  the library's full path
//       ThreadingModel  REG_SZ  "Both"
//   CLSID\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\Instance\{camera CLSID}
//       FriendlyName    REG_SZ  "ZelCam Virtual Camera"
//       CLSID           REG_SZ  "{camera CLSID}"
//
// Windows merges the user's classes into HKEY_CLASSES_ROOT for that user's
// programs; elevated programs and services see only the machine's. Results
// are 0 or a Windows error code.
#pragma once

#include <cstdint>
#include <string>

namespace zelcam_camera {

enum class ClassesRoot {
    user,    // HKEY_CURRENT_USER\Software\Classes: this user, no administrator rights
    machine, // HKEY_LOCAL_MACHINE\Software\Classes: all users, needs administrator rights
};

// Writes the keys above for `library_path`, replacing an earlier registration
// under the same root whatever it held. ERROR_INVALID_PARAMETER for an empty
// path. When a write fails, what was written is removed again.
std::int32_t register_camera(ClassesRoot root, const std::wstring& library_path);

// Removes the two keys of the camera, and then each parent key that a
// registration had to create once it holds nothing any more (a parent that
// was there before stays, even an empty one), so that a registration
// followed by this leaves the root as it was.
// ERROR_FILE_NOT_FOUND when neither key was there.
std::int32_t unregister_camera(ClassesRoot root);

// Whether a program of this user can load the camera: the camera's
// InprocServer32 under either root names a file that exists.
bool camera_loadable();

} // namespace zelcam_camera

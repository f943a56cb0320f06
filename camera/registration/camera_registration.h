// The virtual camera's registration with the system: the COM class of its
// source filter and its entry among the video input devices, as keys below a
// classes root (the user's or the machine's Software\Classes), in one view of
// the registry (64-bit hosts read the 64-bit view, 32-bit hosts the 32-bit
// one):
//
//   CLSID\{camera CLSID}\InprocServer32
//       (default)       REG_SZ  the library's full path
//       ThreadingModel  REG_SZ  "Both"
//   CLSID\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\Instance\{camera CLSID}
//       FriendlyName    REG_SZ  "ZelCam Virtual Camera"
//       CLSID           REG_SZ  "{camera CLSID}"
//
// Windows merges the user's classes into HKEY_CLASSES_ROOT for that user's
// programs; elevated programs and services see only the machine's. Windows
// keeps the 32-bit view of both roots' CLSID apart (in
// Software\Classes\Wow6432Node\CLSID); Wine keeps only the machine's apart
// and shows the user's CLSID key in both views.
//
// The parent keys a registration had to create are listed in the value
// "Registration" of <root>\Software\Zelvora Nimbrel\ZelCam (64-bit view; the
// user's is the settings key), so that unregistering removes exactly those,
// once empty, and the value itself again. Results are 0 or a Windows error
// code.
#pragma once

#include <cstdint>
#include <string>

namespace zelcam_camera {

enum class ClassesRoot {
    user,    // HKEY_CURRENT_USER\Software\Classes: this user, no administrator rights
    machine, // HKEY_LOCAL_MACHINE\Software\Classes: all users, needs administrator rights
};

enum class View { bits64, bits32 };

// The view this library's own bitness belongs to.
inline constexpr View own_view = sizeof(void*) == 8 ? View::bits64 : View::bits32;

// Writes the keys above in `view` for `library_path`, replacing an earlier
// registration there whatever it held. ERROR_INVALID_PARAMETER for an empty
// path. When a write fails, what was written is removed again.
std::int32_t register_camera(ClassesRoot root, View view, const std::wstring& library_path);

// Removes the two keys of the camera from `view`, and then each parent key
// that a registration in that view created once it holds nothing any more (a
// parent that was there before stays, even an empty one), so that a
// registration followed by this leaves the registry as it was.
// ERROR_FILE_NOT_FOUND when neither key was there.
std::int32_t unregister_camera(ClassesRoot root, View view);

// The Media Foundation source's class for Frame Server, which reads the
// machine's 64-bit classes only (it is a 64-bit service):
//
//   HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{media source CLSID}\InprocServer32
//       (default)       REG_SZ  the library's full path
//       ThreadingModel  REG_SZ  "Both"
//
// recorded like the camera's keys but under a tag of its own ("mf64"). A
// parent key is removed by the registration that created it, and only once
// empty: so this is registered after register_camera(machine, bits64) and
// unregistered before unregister_camera(machine, bits64), and the pair leaves
// the keys as they were. ERROR_INVALID_PARAMETER for an empty path; a failed
// write removes what was written.
std::int32_t register_media_source(const std::wstring& library_path);

// Removes the media source's class key and the parents its registration
// created. ERROR_FILE_NOT_FOUND when the key was not there.
std::int32_t unregister_media_source();

// Whether the media source's class key is in the machine's 64-bit classes.
bool media_source_class_present();

// Whether the camera's class key can be seen in `view` below `root`.
bool camera_class_present(ClassesRoot root, View view);

// Whether `path` names a file (not a folder) that exists; a full path of any
// length.
bool is_file(const std::wstring& path);

// Whether a program of this user can load the camera: the camera's
// InprocServer32 under either root, in either view, names a file that exists.
bool camera_loadable();

} // namespace zelcam_camera

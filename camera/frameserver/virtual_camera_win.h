// The camera as Windows 11's Frame Server offers it to every program that
// lists Media Foundation cameras: created for the whole machine, for all
// users, lasting until it is removed (restarts included), its frames coming
// from our media source's COM class (ZELCAM_MEDIA_SOURCE_CLSID), which must
// be registered in the machine's 64-bit classes before the camera is used.
//
// Only Windows 11 (build 22000 and later) has such cameras: its
// mfsensorgroup.dll exports MFCreateVirtualCamera. The DLL is loaded from
// System32 only, never from the search path. Where it or the function is
// missing (Windows 10, an edition without Media Foundation, Wine) both calls
// do nothing and answer S_FALSE.
//
// Both calls need an administrator (the camera is for all users) and may come
// from any thread: COM is initialised for the call when the thread has not
// done so, and left as it was. Neither throws.
#pragma once

#include <windows.h>

namespace zelcam_camera::frameserver {

// The name the camera is created with. Windows appends " Windows Virtual
// Camera" to it in every list, which keeps it apart from the DirectShow
// camera's "ZelCam Virtual Camera".
inline constexpr wchar_t camera_name[] = L"ZelCam";

// Creates the camera, or finds it when it exists already (the same creation
// then opens the existing one): S_OK, S_FALSE (nothing done, see above) or
// the failing call's HRESULT (E_ACCESSDENIED without administrator rights or
// with desktop programs denied the camera in the privacy settings).
HRESULT add_camera() noexcept;

// Removes the camera from the system (programs streaming it see it
// disappear): S_OK, S_FALSE, or the failing call's HRESULT.
HRESULT remove_camera() noexcept;

} // namespace zelcam_camera::frameserver

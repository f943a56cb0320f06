// regsvr32's entry points: the camera registered for every user of the
// machine (HKEY_LOCAL_MACHINE\Software\Classes), which elevated programs see
// too, in the view of this library's own bitness: zelcam.dll registers for
// 64-bit hosts, zelcam32.dll (run by the 32-bit regsvr32) for 32-bit hosts,
// each leaving the other view alone. Writing there needs administrator
// rights; without them the keys stay as they were and the error is returned.
#include "camera_registration.h"
#include "module_handle.h"

#include <windows.h>

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer(void) {
    const std::wstring path = zelcam_camera::this_module_path();
    if (path.empty()) {
        const DWORD error = GetLastError();
        return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    const std::int32_t status =
        zelcam_camera::register_camera(zelcam_camera::ClassesRoot::machine, zelcam_camera::own_view, path);
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

// Nothing registered is no failure: afterwards nothing is, as asked.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer(void) {
    const std::int32_t status =
        zelcam_camera::unregister_camera(zelcam_camera::ClassesRoot::machine, zelcam_camera::own_view);
    return status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

} // extern "C"

// regsvr32's entry points: the camera registered for every user of the
// machine (HKEY_LOCAL_MACHINE\Software\Classes), which elevated programs see
// too, in the view of this library's own bitness: zelcam.dll registers for
// 64-bit hosts, zelcam32.dll (run by the 32-bit regsvr32) for 32-bit hosts,
// each leaving the other view alone. Writing there needs administrator
// rights; without them the keys stay as they were and the error is returned.
//
// zelcam.dll also registers the Media Foundation source's class and creates
// the Frame Server camera of Windows 11 that uses it; on a Windows without
// Frame Server cameras it registers the DirectShow camera only, quietly.
// zelcam32.dll does neither: Frame Server is a 64-bit service.
#include "camera_registration.h"
#include "module_handle.h"
#include "virtual_camera_win.h"

#include <windows.h>

namespace {

HRESULT from_status(std::int32_t status) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

// The media source's class, then the camera that names it: all of it or, on
// a failure, none of it.
HRESULT register_frame_server_camera(const std::wstring& path) {
    const std::int32_t status = zelcam_camera::register_media_source(path);
    if (status != 0) return from_status(status);
    const HRESULT added = zelcam_camera::frameserver::add_camera();
    if (added == S_OK) return S_OK;
    zelcam_camera::unregister_media_source();
    return FAILED(added) ? added : S_OK;
}

// The camera first, while its source is still registered, then the class.
// The keys go even when the camera could not be removed; its error is still
// reported.
HRESULT unregister_frame_server_camera() {
    if (!zelcam_camera::media_source_class_present()) return S_OK;
    const HRESULT removed = zelcam_camera::frameserver::remove_camera();
    const std::int32_t status = zelcam_camera::unregister_media_source();
    if (FAILED(removed)) return removed;
    return status == ERROR_FILE_NOT_FOUND ? S_OK : from_status(status);
}

} // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer(void) {
    const std::wstring path = zelcam_camera::this_module_path();
    if (path.empty()) {
        const DWORD error = GetLastError();
        return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    const std::int32_t status =
        zelcam_camera::register_camera(zelcam_camera::ClassesRoot::machine, zelcam_camera::own_view, path);
    if (status != 0 || zelcam_camera::own_view != zelcam_camera::View::bits64) return from_status(status);
    const HRESULT frame_server = register_frame_server_camera(path);
    if (FAILED(frame_server))
        zelcam_camera::unregister_camera(zelcam_camera::ClassesRoot::machine, zelcam_camera::own_view);
    return frame_server;
}

// Nothing registered is no failure: afterwards nothing is, as asked.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer(void) {
    const HRESULT frame_server =
        zelcam_camera::own_view == zelcam_camera::View::bits64 ? unregister_frame_server_camera() : S_OK;
    const std::int32_t status =
        zelcam_camera::unregister_camera(zelcam_camera::ClassesRoot::machine, zelcam_camera::own_view);
    if (FAILED(frame_server)) return frame_server;
    return status == ERROR_FILE_NOT_FOUND ? S_OK : from_status(status);
}

} // extern "C"

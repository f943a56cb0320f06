// The test device's COM server: the camera's class factory and pin, with a
// filter (source_filter.cpp) and frames (source_frames.cpp) of its own, and
// the entry points regsvr32 calls.
#include "class_factory.h"
#include "module.h"
#include "module_handle.h"
#include "test_source_control.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>

namespace zelcam_camera {

namespace {

std::atomic<long> live_objects{0};
std::atomic<long> server_locks{0};

} // namespace

void object_created() { ++live_objects; }
void object_destroyed() { --live_objects; }
void server_locked() { ++server_locks; }
void server_unlocked() { --server_locks; }
bool server_idle() { return live_objects.load() == 0 && server_locks.load() == 0; }

} // namespace zelcam_camera

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, test_source::clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    return zelcam_camera::create_class_factory(iid, out);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return zelcam_camera::server_idle() ? S_OK : S_FALSE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
    const std::wstring path = zelcam_camera::this_module_path();
    if (path.empty()) return E_FAIL;
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(test_source::write_registration(path)));
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(test_source::remove_registration()));
}

} // extern "C"

// The test device's registration, the entry points regsvr32 calls. The rest
// of its COM server is the camera's (module.cpp, class_factory.cpp), serving
// the class of its own filter (source_filter.cpp).
#include "module_handle.h"
#include "source_frames.h"
#include "test_source_control.h"

#include <windows.h>

#include <string>

const test_source::Device& test_source::this_device() {
#ifdef ZELCAM_TEST_SOURCE_SECOND
    return second_device;
#else
    return first_device;
#endif
}

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
    const std::wstring path = zelcam_camera::this_module_path();
    if (path.empty()) return E_FAIL;
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(test_source::write_registration(path, test_source::this_device())));
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(test_source::remove_registration(test_source::this_device())));
}

} // extern "C"

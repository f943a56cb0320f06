// The camera library's own module (zelcam.dll, whatever its file is called).
#pragma once

#include <windows.h>

#include <string>

namespace zelcam_camera {

// This library's module handle; it needs no DllMain.
HMODULE this_module();

// This library's full path, however long; empty on failure.
std::wstring this_module_path();

} // namespace zelcam_camera

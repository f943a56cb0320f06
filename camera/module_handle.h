// The camera library's own module (zelcam.dll, whatever its file is called).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "unique_handle.h"

namespace zelcam_camera {

// This library's module handle; it needs no DllMain.
HMODULE this_module();

// This library's full path, however long; empty on failure.
std::wstring this_module_path();

// Starts a thread that runs `body` while holding a reference to this
// library, so that the library's code stays loaded until the thread ends,
// even when its owner is gone and the host has freed the library; the
// thread gives the reference back as it exits. An exception thrown by `body`
// ends the thread quietly. An invalid handle when no thread could be made.
UniqueHandle start_library_thread(std::function<void()> body);

} // namespace zelcam_camera

#include "registration.h"

#include <windows.h>

#include <string>

#include "library_path.h"
#include "line_writer.h"
#include "unique_handle.h"
#include "wide_text.h"
#include "zelcam.h"

namespace {

// The module's full path, however long. GetModuleFileNameA cuts a path that
// does not fit, returns the buffer's size and leaves no terminator, so the
// buffer grows until the returned length is below its size. Empty on failure.
std::string module_path(HMODULE module) {
    constexpr DWORD longest = 32768; // the longest path Windows can give
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameA(module, path.data(), size);
        if (length == 0) return {};
        if (length < size) {
            path.resize(length);
            return path;
        }
        if (size >= longest) return {};
        path.resize(size * 2 > longest ? longest : size * 2);
    }
}

std::int32_t report_module_failure() {
    // Read before anything is written: building or writing the line may change it.
    const std::int32_t error = hresult_from_win32(GetLastError());
    standard_error().write_line("GetModuleHandle failed: " + std::to_string(error));
    return -1;
}

} // namespace

std::int32_t register_virtual_camera() {
    HMODULE self = GetModuleHandleA(nullptr);
    if (self == nullptr) return report_module_failure();
    const std::string own_path = module_path(self);
    if (own_path.empty()) return report_module_failure();

    const std::optional<std::string> library = library_path_for(own_path);
    if (!library) {
        standard_error().write_line("Module name doesn't match: " + own_path);
        return -1;
    }

    // Opening proves a readable file is there (a folder cannot be opened this
    // way); it stays open through the library call.
    // The wide API takes a path longer than MAX_PATH in its "\\?\" form;
    // the ANSI one stops at MAX_PATH whatever the path looks like.
    const UniqueHandle file(CreateFileW(openable_path(widen(*library)).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        standard_error().write_line("DLL not found ! " + *library);
        return -1;
    }
    zel_cam_register(library->c_str());
    return 0;
}

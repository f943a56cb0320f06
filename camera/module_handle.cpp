#include "module_handle.h"

namespace zelcam_camera {

HMODULE this_module() {
    HMODULE module = nullptr;
    // The address of this function lies in the library itself; the
    // reference count stays as it is.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

std::wstring this_module_path() {
    // GetModuleFileNameW cuts a path that does not fit and returns the
    // buffer's size; grow until the length is below it.
    constexpr DWORD longest = 32768;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const auto size = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameW(this_module(), path.data(), size);
        if (length == 0) return {};
        if (length < size) {
            path.resize(length);
            return path;
        }
        if (size >= longest) return {};
        path.resize(size * 2 > longest ? longest : size * 2);
    }
}

} // namespace zelcam_camera

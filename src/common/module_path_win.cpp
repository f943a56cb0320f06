#include "module_path_win.h"

std::wstring module_path(HMODULE module) {
    // GetModuleFileNameW cuts a path that does not fit and returns the
    // buffer's size; grow until the length is below it.
    constexpr DWORD longest = 32768;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const auto size = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameW(module, path.data(), size);
        if (length == 0) return {};
        if (length < size) {
            path.resize(length);
            return path;
        }
        if (size >= longest) return {};
        path.resize(size * 2 > longest ? longest : size * 2);
    }
}

std::wstring module_folder(HMODULE module) {
    const std::wstring path = module_path(module);
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

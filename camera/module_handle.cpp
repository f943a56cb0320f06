#include "module_handle.h"

#include "module_path_win.h"

#include <memory>
#include <utility>

namespace zelcam_camera {

HMODULE this_module() {
    HMODULE module = nullptr;
    // The address of this function lies in the library itself; the
    // reference count stays as it is.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

std::wstring this_module_path() { return module_path(this_module()); }

namespace {

struct ThreadStart {
    std::function<void()> body;
    HMODULE library = nullptr;
};

DWORD WINAPI library_thread_main(void* parameter) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    try {
        start->body();
    } catch (...) {
        // Nothing may leave a thread.
    }
    const HMODULE library = start->library;
    start.reset();
    // The library's code may go with the reference, so the thread ends in
    // the same call.
    if (library != nullptr) FreeLibraryAndExitThread(library, 0);
    return 0;
}

} // namespace

UniqueHandle start_library_thread(std::function<void()> body) {
    auto start = std::make_unique<ThreadStart>();
    start->body = std::move(body);
    // Counted: FreeLibraryAndExitThread gives it back.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&library_thread_main),
                            &start->library)) {
        start->library = nullptr;
    }
    UniqueHandle thread(CreateThread(nullptr, 0, library_thread_main, start.get(), 0, nullptr));
    if (thread.valid()) {
        start.release(); // the thread's now
    } else if (start->library != nullptr) {
        FreeLibrary(start->library);
    }
    return thread;
}

} // namespace zelcam_camera

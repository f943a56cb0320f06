/*
 * Counts threads by taking a system-wide snapshot, keeping this process's own and asking ntdll for
 * each one's start address, which module_holding maps back to a module.
 */
#include "library_threads.h"

#include <tlhelp32.h>

namespace camera_host {

HMODULE module_holding(const void* address) {
    HMODULE module = nullptr;
    // The handle comes without a reference of its own, so it must not be freed and does not keep
    // the module loaded.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

std::size_t threads_begun_in(HMODULE module) {
    using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    constexpr int thread_start_address = 9; // ThreadQuerySetWin32StartAddress
    const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    // A null module has to stop here: module_holding also gives null for an address outside any
    // module, so such threads would be counted as matches.
    if (query == nullptr || module == nullptr) return 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        void* start = nullptr;
        if (query(thread, thread_start_address, &start, sizeof start, nullptr) == 0 && module_holding(start) == module)
            ++count;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

} // namespace camera_host

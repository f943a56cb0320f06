// A small program that the log's end-to-end tests start beside the tool, to
// play another program on the same machine:
//   log_probe hold-mutex READY RELEASE
//       owns the mutex "ZelCamMainLoggerLock";
//   log_probe hold-event READY RELEASE
//       creates an event of that name, so that CreateMutexA on it fails;
//   then sets the named event READY and holds on until the named event
//   RELEASE is set (two minutes at most), and exits with 0;
//   log_probe environment
//       prints its environment, one NAME=value per line, and exits with 0.
// Exit status 2: wrong arguments or events; 3: the name could not be taken
// as asked; 4: RELEASE never came.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "unique_handle.h"

namespace {

constexpr const char* lock_name = "ZelCamMainLoggerLock";
constexpr DWORD longest_hold_ms = 120000;

int print_environment() {
    char* block = GetEnvironmentStringsA();
    for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) std::printf("%s\n", p);
    FreeEnvironmentStringsA(block);
    return 0;
}

int hold_name(const std::string& kind, const char* ready_name, const char* release_name) {
    const UniqueHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, ready_name));
    const UniqueHandle release(OpenEventA(SYNCHRONIZE, FALSE, release_name));
    if (!ready.valid() || !release.valid()) return 2;

    UniqueHandle held;
    if (kind == "hold-mutex") {
        held = UniqueHandle(CreateMutexA(nullptr, FALSE, lock_name));
        const DWORD taken = held.valid() ? WaitForSingleObject(held.get(), 0) : WAIT_FAILED;
        if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) return 3;
    } else if (kind == "hold-event") {
        held = UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, lock_name));
        if (!held.valid() || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
        // What every run of the tool meets while the event exists.
        const UniqueHandle mutex(CreateMutexA(nullptr, FALSE, lock_name));
        if (mutex.valid()) return 3;
    } else {
        return 2;
    }

    SetEvent(ready.get());
    const DWORD released = WaitForSingleObject(release.get(), longest_hold_ms);
    if (kind == "hold-mutex") ReleaseMutex(held.get());
    return released == WAIT_OBJECT_0 ? 0 : 4;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "environment") == 0) return print_environment();
    if (argc == 4) return hold_name(argv[1], argv[2], argv[3]);
    return 2;
}

// A small program that the log's end-to-end tests start beside the tool, to
// play another program on the same machine:
//   log_probe hold-mutex READY RELEASE
//       owns the mutex "ZelCamMainLoggerLock";
//   log_probe hold-event READY RELEASE
//       creates an event of that name, so that CreateMutexA on it fails;
//   log_probe hold-lock READY RELEASE FILE
//       takes the exclusive lock on byte 0x7FFFFFFFFFFFFFF0 of FILE (opened
//       shared, created if absent), the one other programs may know;
//   log_probe hold-mutex-and-lock READY RELEASE FILE
//       both of the above;
//   then sets the named event READY and holds on until the named event
//   RELEASE is set (two minutes at most), and exits with 0;
//   log_probe environment
//       prints its environment, one NAME=value per line, and exits with 0.
// Exit status 2: wrong arguments or events; 3: the name could not be taken
// as asked; 4: RELEASE never came.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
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

// Holds the lock on the log file's far byte while it lives.
class FarByteLock {
public:
    explicit FarByteLock(const char* path)
        : file_(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
        OVERLAPPED at = far_byte();
        locked_ = file_.valid() && LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                                              0, &at);
    }
    FarByteLock(const FarByteLock&) = delete;
    FarByteLock& operator=(const FarByteLock&) = delete;
    ~FarByteLock() {
        OVERLAPPED at = far_byte();
        if (locked_) UnlockFileEx(file_.get(), 0, 1, 0, &at);
    }
    bool locked() const { return locked_; }

private:
    static OVERLAPPED far_byte() {
        OVERLAPPED at{};
        at.Offset = 0xFFFFFFF0;
        at.OffsetHigh = 0x7FFFFFFF;
        return at;
    }
    UniqueHandle file_;
    bool locked_ = false;
};

int hold_name(const std::string& kind, const char* ready_name, const char* release_name, const char* file) {
    const UniqueHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, ready_name));
    const UniqueHandle release(OpenEventA(SYNCHRONIZE, FALSE, release_name));
    if (!ready.valid() || !release.valid()) return 2;

    const bool wants_lock = kind == "hold-lock" || kind == "hold-mutex-and-lock";
    if (wants_lock != (file != nullptr)) return 2;
    std::optional<FarByteLock> lock;
    if (wants_lock) {
        lock.emplace(file);
        if (!lock->locked()) return 3;
    }

    UniqueHandle held;
    const bool wants_mutex = kind == "hold-mutex" || kind == "hold-mutex-and-lock";
    if (wants_mutex) {
        held = UniqueHandle(CreateMutexA(nullptr, FALSE, lock_name));
        const DWORD taken = held.valid() ? WaitForSingleObject(held.get(), 0) : WAIT_FAILED;
        if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) return 3;
    } else if (kind == "hold-event") {
        held = UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, lock_name));
        if (!held.valid() || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
        // What every run of the tool meets while the event exists.
        const UniqueHandle mutex(CreateMutexA(nullptr, FALSE, lock_name));
        if (mutex.valid()) return 3;
    } else if (!wants_lock) {
        return 2;
    }

    SetEvent(ready.get());
    const DWORD released = WaitForSingleObject(release.get(), longest_hold_ms);
    if (wants_mutex) ReleaseMutex(held.get());
    return released == WAIT_OBJECT_0 ? 0 : 4;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "environment") == 0) return print_environment();
    if (argc == 4 || argc == 5) return hold_name(argv[1], argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    return 2;
}

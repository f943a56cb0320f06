#include "log_sink.h"

#include <windows.h>

#include <string>

#include "text_mode.h"
#include "unique_handle.h"

namespace {

constexpr const char* mutex_name = "ZelCamMainLoggerLock";
// For the mutex and for the file lock each: long enough for another run to
// write its line, short enough that a holder that hangs cannot noticeably
// delay the tool.
constexpr DWORD lock_wait_ms = 1000;
// The byte the file lock covers. Byte-range locks on Windows are mandatory,
// so the locked byte lies far past any data the file will ever hold: readers
// and writers of the data itself never meet it.
constexpr DWORD locked_byte_low = 0xFFFFFFF0;
constexpr DWORD locked_byte_high = 0x7FFFFFFF;

// Ownership of a mutex, taken with a bounded wait. A mutex whose previous
// owner died holding it (WAIT_ABANDONED) is owned all the same: the worst
// that owner can have left behind is a partial line at the end of the file.
class MutexOwnership {
public:
    MutexOwnership(HANDLE mutex, DWORD wait_ms) : mutex_(mutex) {
        if (mutex_ == nullptr) return;
        const DWORD result = WaitForSingleObject(mutex_, wait_ms);
        owned_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    MutexOwnership(const MutexOwnership&) = delete;
    MutexOwnership& operator=(const MutexOwnership&) = delete;
    ~MutexOwnership() {
        if (owned_) ReleaseMutex(mutex_);
    }

private:
    HANDLE mutex_;
    bool owned_ = false;
};

OVERLAPPED locked_byte() {
    OVERLAPPED at{};
    at.Offset = locked_byte_low;
    at.OffsetHigh = locked_byte_high;
    return at;
}

// An exclusive lock on the locked byte of an open file, taken with a bounded
// wait. It needs no name, so it also serializes the runs that could not get
// the mutex (its name taken by another kind of object, or the mutex made by
// a more privileged program, or held by one that hangs). A blocking
// LockFileEx on a synchronous handle cannot be given a time limit, so the
// lock is polled. Released before the file's handle closes.
class FileLock {
public:
    FileLock(HANDLE file, DWORD wait_ms) : file_(file) {
        const ULONGLONG deadline = GetTickCount64() + wait_ms;
        for (;;) {
            OVERLAPPED at = locked_byte();
            if (LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
                locked_ = true;
                return;
            }
            // Any other error means the file cannot be locked at all.
            if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) return;
            Sleep(1);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() {
        if (!locked_) return;
        OVERLAPPED at = locked_byte();
        UnlockFileEx(file_, 0, 1, 0, &at);
    }

private:
    HANDLE file_;
    bool locked_ = false;
};

// Cuts the file to 0 bytes; false when it stays as it was.
bool empty_file(HANDLE file) {
    const LARGE_INTEGER start{};
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Writes at the end of the file as it is at that moment, whatever the
// handle's position. On NTFS such a write is atomic like one through an
// append-only handle, which still protects the line when no file lock
// could be had.
void append(HANDLE file, const std::string& bytes) {
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at_end);
}

// `text` as one line of the log file, stored as text mode stores it.
void append_to_log_file(const std::string& text) {
    const std::string path = log_file_path();
    if (path.empty()) return;
    const std::string stored = text_mode_line(text);
    // Other programs may read and write the file meanwhile, as the C
    // runtime's shared "a" mode lets them. Opening fails in a missing folder,
    // which is never created.
    const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return;
    const FileLock lock(file.get(), lock_wait_ms);
    // If the size cannot be taken, the line is appended as usual; a file
    // that cannot be emptied gets no line, so that it does not keep growing.
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && log_file_over_limit(static_cast<std::uint64_t>(size.QuadPart)) &&
        !empty_file(file.get()))
        return;
    append(file.get(), stored);
}

} // namespace

void write_log_line(const std::string& text) {
    try {
        const std::string line = text + '\n';
        OutputDebugStringA(line.c_str());
        // Held from before the path is read until the file is closed, so that
        // no other run's line lands in the middle of this one or is lost when
        // this run empties the file. Programs that use the name find it taken
        // as they always have; the file lock orders the runs without it.
        const UniqueHandle mutex(CreateMutexA(nullptr, FALSE, mutex_name));
        const MutexOwnership ownership(mutex.get(), lock_wait_ms);
        append_to_log_file(text);
    } catch (...) {
        // Nothing of the log is ever reported.
    }
}

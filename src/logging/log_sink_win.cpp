#include "log_sink.h"

#include <windows.h>

#include <string>

#include "text_mode.h"
#include "unique_handle.h"
#include "wide_text.h"

namespace {

constexpr const char* mutex_name = "ZelCamMainLoggerLock";
// For the mutex and for each file lock: long enough for another run to
// write its line, short enough that a holder that hangs cannot noticeably
// delay the tool.
constexpr DWORD lock_wait_ms = 1000;
// The bytes the file locks cover. Byte-range locks on Windows are mandatory,
// so they lie far past any data the file will ever hold: readers and writers
// of the data itself never meet them. The first is the one the tool has
// always taken, and other programs may hold it; the second is this sink's
// own.
constexpr ULONGLONG shared_locked_byte = 0x7FFFFFFFFFFFFFF0;
constexpr ULONGLONG own_locked_byte = 0x7FFFFFFFFFFFFFE0;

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

OVERLAPPED at_offset(ULONGLONG offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// An exclusive lock on one byte of an open file, taken with a bounded wait.
// It needs no name, so it also serializes the runs that could not get the
// mutex (its name taken by another kind of object, or the mutex made by a
// more privileged program, or held by one that hangs). A blocking LockFileEx
// on a synchronous handle cannot be given a time limit, so the lock is
// polled. Released before the file's handle closes.
class FileLock {
public:
    FileLock(HANDLE file, ULONGLONG offset, DWORD wait_ms) : file_(file), offset_(offset) {
        const ULONGLONG deadline = GetTickCount64() + wait_ms;
        for (;;) {
            OVERLAPPED at = at_offset(offset_);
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
        OVERLAPPED at = at_offset(offset_);
        UnlockFileEx(file_, 0, 1, 0, &at);
    }

    bool locked() const { return locked_; }

private:
    HANDLE file_;
    ULONGLONG offset_;
    bool locked_ = false;
};

// Cuts the file to `size` bytes; false when it stays as it was.
bool cut_file(HANDLE file, LONGLONG size) {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Writes the bytes at `offset`; true when all of them were written. A full
// disk, or a file-size limit, lets WriteFile report success for part of them.
bool write_at(HANDLE file, const std::string& bytes, ULONGLONG offset) {
    OVERLAPPED at = at_offset(offset);
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) &&
           written == bytes.size();
}

// The offset that makes WriteFile write at the end of the file as it is at
// that moment, whatever the handle's position. On NTFS such a write is
// atomic like one through an append-only handle, which still protects the
// line when no file lock could be had; under Wine it is a size query and
// then a write, which two writers can make at the same offset.
constexpr ULONGLONG end_of_file = 0xFFFFFFFFFFFFFFFF;

// `text` as one line of the log file, stored as text mode stores it.
void append_to_log_file(const std::string& text) {
    // Read as UTF-16 and opened with the wide API, so that a folder with
    // characters outside the system code page, or a path longer than
    // MAX_PATH, is found as it is (the narrow path would hold "?" or a
    // look-alike letter, and CreateFileA stops at MAX_PATH).
    const std::wstring path = log_file_path(environment_value(L"APPDATA"));
    if (path.empty()) return;
    const std::string stored = text_mode_line(text);
    if (stored.size() > MAXDWORD) return;
    // Other programs may read and write the file meanwhile, as the C
    // runtime's shared "a" mode lets them. Opening fails in a missing folder,
    // which is never created.
    const UniqueHandle file(CreateFileW(openable_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return;
    // Always in this order, so that no two runs can each hold one lock and
    // wait for the other. A run holds the second only for the few calls
    // below, never while it waits for the first; so when another program
    // holds the first, the runs wait for it side by side, a second each, and
    // then take turns on the second one quickly.
    const FileLock shared_lock(file.get(), shared_locked_byte, lock_wait_ms);
    const FileLock own_lock(file.get(), own_locked_byte, lock_wait_ms);
    const bool locked = shared_lock.locked() || own_lock.locked();

    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        // Without the size the line cannot be placed or undone; appending
        // it as usual is still better than losing it.
        write_at(file.get(), stored, end_of_file);
        return;
    }
    // A file that cannot be emptied (another program has it mapped) gets no
    // line, so that it does not keep growing.
    if (log_file_over_limit(static_cast<std::uint64_t>(size.QuadPart))) {
        if (!cut_file(file.get(), 0)) return;
        size.QuadPart = 0;
    }
    if (!locked) {
        write_at(file.get(), stored, end_of_file);
        return;
    }
    // No other run writes meanwhile, so the end is where the size says, and
    // a part of the line left there would be the start of the next run's
    // line: a record glued onto a fragment.
    if (!write_at(file.get(), stored, static_cast<ULONGLONG>(size.QuadPart))) cut_file(file.get(), size.QuadPart);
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

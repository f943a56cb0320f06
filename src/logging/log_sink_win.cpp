#include "log_sink.h"

#include <windows.h>

#include <share.h>

#include <cstdio>
#include <memory>

#include "unique_handle.h"

namespace {

constexpr const char* mutex_name = "ZelCamMainLoggerLock";
// Long enough for another run to write its line, short enough that a holder
// that hangs cannot noticeably delay the tool.
constexpr DWORD mutex_wait_ms = 1000;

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

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Text mode, and other processes may read and write the file meanwhile.
File open_shared(const std::string& path, const char* mode) {
    return File(_fsopen(path.c_str(), mode, _SH_DENYNO));
}

void append_to_log_file(const std::string& line) {
    const std::string path = log_file_path();
    if (path.empty()) return;
    File file = open_shared(path, "a");
    if (!file) return;
    // In append mode the position reads 0 until the first write; the size
    // comes from a seek to the end. If it cannot be taken, the line is
    // appended as usual.
    if (_fseeki64(file.get(), 0, SEEK_END) == 0) {
        const __int64 size = _ftelli64(file.get());
        if (size >= 0 && log_file_over_limit(static_cast<std::uint64_t>(size))) {
            file.reset();
            file = open_shared(path, "w");
            if (!file) return;
        }
    }
    std::fwrite(line.data(), 1, line.size(), file.get());
}

} // namespace

void write_log_line(const std::string& text) {
    try {
        const std::string line = text + '\n';
        OutputDebugStringA(line.c_str());
        // Held from before the path is read until the file is closed, so that
        // no other run's line lands in the middle of this one or is lost when
        // this run empties the file.
        const UniqueHandle mutex(CreateMutexA(nullptr, FALSE, mutex_name));
        const MutexOwnership ownership(mutex.get(), mutex_wait_ms);
        append_to_log_file(line);
    } catch (...) {
        // Nothing of the log is ever reported.
    }
}

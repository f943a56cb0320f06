#include "log_platform.h"

#include <windows.h>

std::uint32_t current_thread_id() {
    return GetCurrentThreadId();
}

bool to_local_time(std::int64_t seconds, std::tm& out) {
    // msvcrt reads a POSIX-style TZ itself (and takes Area/City names as UTC);
    // without TZ it follows the system's zone. Times before 1970 fail.
    const std::time_t time = static_cast<std::time_t>(seconds);
    return localtime_s(&out, &time) == 0;
}

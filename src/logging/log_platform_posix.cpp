#include "log_platform.h"

#include <unistd.h>

std::uint32_t current_thread_id() {
    return static_cast<std::uint32_t>(gettid());
}

bool to_local_time(std::int64_t seconds, std::tm& out) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    return localtime_r(&time, &out) != nullptr;
}

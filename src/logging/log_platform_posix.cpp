/*
 * Serves the log's thread number and local time from gettid, localtime_r and the system clock.
 */
#include "log_platform.h"

#include <unistd.h>

#include <chrono>

std::uint32_t current_thread_id() {
    return static_cast<std::uint32_t>(gettid());
}

bool to_local_time(std::int64_t seconds, std::tm& out) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    return localtime_r(&time, &out) != nullptr;
}

TimeOfDay current_local_time() {
    using namespace std::chrono;
    // One clock reading feeds both parts, so they belong together: 1700000000123 gives second
    // 1700000000 and millisecond 123.
    const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::int64_t seconds = since_epoch / 1000;
    std::tm local{};
    if (!to_local_time(seconds, local)) local = std::tm{};
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(since_epoch - seconds * 1000)};
}

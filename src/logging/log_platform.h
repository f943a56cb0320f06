// What the log record needs from the platform: log_platform_win.cpp on
// Windows, log_platform_posix.cpp on the build machine.
#pragma once

#include <cstdint>
#include <ctime>

// The operating system's numeric identifier of the calling thread.
std::uint32_t current_thread_id();

// `seconds` since 1970-01-01 00:00 UTC as local calendar time in the
// machine's time zone: on Windows the zone and daylight rules the system is
// set to, whatever TZ holds (tm_isdst is -1 there); on the build machine the
// C library's zone (TZ when set). False when the platform cannot convert it
// (on Windows, times before 1601); `out` is then unspecified.
bool to_local_time(std::int64_t seconds, std::tm& out);

// A local time of day: hour 0-23, minute 0-59, second 0-60, millisecond
// 0-999.
struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The local time of day at this instant. On Windows as the system's own clock
// gives it (GetLocalTime), so that every setting it honours holds: the zone's
// daylight rules of the current year, dynamic time zones, and daylight saving
// switched off. On the build machine the wall clock in the C library's zone.
TimeOfDay current_local_time();

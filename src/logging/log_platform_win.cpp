#include "log_platform.h"

#include <windows.h>

namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t seconds_from_1601_to_1970 = 11'644'473'600;
// FILETIME holds ticks since 1601 and takes at most this many of them.
constexpr std::int64_t last_file_time_second = INT64_MAX / ticks_per_second;

int day_of_year(const SYSTEMTIME& date) {
    static const int days_before_month[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int year = date.wYear;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return days_before_month[date.wMonth - 1] + (leap && date.wMonth > 2 ? 1 : 0) + date.wDay - 1;
}

} // namespace

std::uint32_t current_thread_id() {
    return GetCurrentThreadId();
}

TimeOfDay current_local_time() {
    // Converting the wall clock with the zone's rules for its year would
    // miss what only the system's clock knows: "adjust for daylight saving
    // time automatically" switched off, and dynamic zones' own data.
    SYSTEMTIME now;
    GetLocalTime(&now);
    return TimeOfDay{now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

bool to_local_time(std::int64_t seconds, std::tm& out) {
    // The C runtime's localtime reads TZ itself, as a POSIX rule only (an
    // Area/City name such as Europe/Berlin comes out as UTC), and shells such
    // as Cygwin's and MSYS2's set TZ. Windows' own conversion uses the zone
    // and daylight rules the system is set to, whatever TZ holds.
    if (seconds < -seconds_from_1601_to_1970 || seconds > last_file_time_second - seconds_from_1601_to_1970)
        return false;
    const auto ticks = static_cast<std::uint64_t>((seconds + seconds_from_1601_to_1970) * ticks_per_second);
    FILETIME file_time;
    file_time.dwLowDateTime = static_cast<DWORD>(ticks);
    file_time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME utc;
    if (!FileTimeToSystemTime(&file_time, &utc)) return false;
    // The rules of that year, for zones whose rules changed over time; where
    // they cannot be had, the zone's current rules.
    TIME_ZONE_INFORMATION zone;
    const bool have_year = GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone);
    SYSTEMTIME local;
    if (!SystemTimeToTzSpecificLocalTime(have_year ? &zone : nullptr, &utc, &local)) return false;

    out = std::tm{};
    out.tm_year = local.wYear - 1900;
    out.tm_mon = local.wMonth - 1;
    out.tm_mday = local.wDay;
    out.tm_hour = local.wHour;
    out.tm_min = local.wMinute;
    out.tm_sec = local.wSecond;
    out.tm_wday = local.wDayOfWeek;
    out.tm_yday = day_of_year(local);
    out.tm_isdst = -1; // not reported by the conversion
    return true;
}

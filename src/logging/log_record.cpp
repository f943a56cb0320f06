#include "log_record.h"

#include <cstdio>
#include <ctime>

#include "log_platform.h"
#include "log_sink.h"

namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t ticks_per_millisecond = 10'000;

// The record names the place in main that logs the invocation; the origin is
// part of the log format, so it stays fixed wherever the call moves to.
constexpr const char* record_level = "INFO";
constexpr const char* record_function = "main";
constexpr std::int32_t record_line = 95;

// "HH:MM:SS.mmm"; a field out of its range is written as it is.
std::string format_time_of_day(const TimeOfDay& time) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", time.hour, time.minute, time.second,
                                     time.millisecond);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void append_escaped(std::string& out, const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += *c; break;
        }
    }
}

} // namespace

std::string format_log_time(std::int64_t ticks) {
    // Floor division, written so that no step can overflow at either end of
    // the range.
    std::int64_t seconds = ticks / ticks_per_second;
    std::int64_t within_second = ticks % ticks_per_second;
    if (within_second < 0) {
        --seconds;
        within_second += ticks_per_second;
    }
    const auto milliseconds = static_cast<int>(within_second / ticks_per_millisecond);

    std::tm local{};
    if (!to_local_time(seconds, local)) local = std::tm{};
    return format_time_of_day(TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, milliseconds});
}

LogRecord::~LogRecord() noexcept {
    try {
        write_log_line(text_.str());
    } catch (...) {
        // A record that cannot be delivered is dropped; the run goes on.
    }
}

LogRecord& LogRecord::operator<<(const char* text) {
    text_ << text;
    return *this;
}

LogRecord& LogRecord::operator<<(std::string_view text) {
    text_ << text;
    return *this;
}

LogRecord& LogRecord::operator<<(std::int32_t number) {
    text_ << number;
    return *this;
}

LogRecord& LogRecord::operator<<(std::uint32_t number) {
    text_ << number;
    return *this;
}

std::string invocation_message(int argc, const char* const* argv) {
    std::string message = "args [ ";
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr) append_escaped(message, argv[i]);
        message += ' ';
    }
    message += " ] (";
    message += std::to_string(argc - 1);
    message += ')';
    return message;
}

void write_invocation_record(int argc, const char* const* argv) noexcept {
    try {
        const std::string message = invocation_message(argc, argv);
        const std::string time = format_time_of_day(current_local_time());
        const std::uint32_t thread = current_thread_id();
        LogRecord() << time << " " << thread << " " << record_level << " " << record_function << ":"
                    << record_line << " " << message;
    } catch (...) {
        // Running out of memory for the text costs the record, not the run.
    }
}

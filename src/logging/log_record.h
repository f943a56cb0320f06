// The invocation log's record: one line of text, built piece by piece and
// handed to write_log_line() (log_sink.h) when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text_stream.h"

// A wall-clock time, given as a count of 100-nanosecond ticks since
// 1970-01-01 00:00 UTC, as the local time of day in the machine's time zone:
// always 12 characters, "HH:MM:SS.mmm" on the 24-hour clock. Ticks before the
// epoch count back from it (floor division); a time the platform cannot
// convert reads as 00:00:00 with its milliseconds.
std::string format_log_time(std::int64_t ticks);

// One log line being built. Pieces are appended in the order inserted, with
// nothing between them; integers are plain decimal. The record lives for the
// one statement that builds it, e.g. `LogRecord() << "a" << 1;`, and its end
// passes the whole text, without a line end, to write_log_line() exactly once.
// Neither building nor ending it ever throws.
class LogRecord {
public:
    LogRecord() = default;
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;
    ~LogRecord() noexcept;

    LogRecord& operator<<(const char* text);
    LogRecord& operator<<(std::string_view text);
    LogRecord& operator<<(std::int32_t number);
    LogRecord& operator<<(std::uint32_t number);

private:
    TextStream text_;
};

// The message of the invocation record for an argument vector:
// "args [ " + each argument after the start name followed by " " + " ] (" +
// (argc - 1) + ")". Arguments are copied byte for byte, except that a CR
// inside one is written as the two characters "\r" and an LF as "\n", so that
// a record always stays one line. Backslashes are not escaped, so paths keep
// their usual form; a "\n" in a record may therefore also be those two
// characters as typed.
std::string invocation_message(int argc, const char* const* argv);

// Writes the run's one record, stamped with the local time of day at this
// instant as the system's own clock gives it (current_local_time(),
// log_platform.h) and the calling thread's identifier:
//   "HH:MM:SS.mmm <thread> INFO main:95 <invocation message>"
// Never throws; nothing about the log affects the caller.
void write_invocation_record(int argc, const char* const* argv) noexcept;

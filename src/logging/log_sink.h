// The invocation log's sink: delivers a finished record as one line to the
// debugger output channel and to the log file
//   %APPDATA%\Zelvora Nimbrel\zelcam.log
// which is emptied before a line once it holds more than log_file_limit bytes.
#pragma once

#include <cstdint>
#include <string>

// Size in bytes as stored (CR LF line ends counted) above which the log file
// is emptied, so that the next line becomes its first.
constexpr std::uint64_t log_file_limit = 10'485'760;

constexpr bool log_file_over_limit(std::uint64_t size) {
    return size > log_file_limit;
}

// APPDATA's value, unchanged, followed by "\Zelvora Nimbrel\zelcam.log";
// built afresh from the environment on every call. Empty when APPDATA is
// unset or empty: there is then no log file.
std::string log_file_path();

// Sends `text` (a record without a line end) plus one LF to the debugger
// output channel, then appends the same line to the log file in text mode
// (LF stored as CR LF), emptying the file first when it is over the limit.
// The folder is never created. Concurrent runs are serialized by the named
// mutex "ZelCamMainLoggerLock" and, for the size test, the emptying and the
// write, by an exclusive lock on the file's byte 0x7FFFFFFFFFFFFFF0, far past
// its data; each is waited for about a second at most, and without them the
// line is still written. Reports nothing and never throws.
//
// Defined for Windows only (log_sink_win.cpp); native tests link a fake.
void write_log_line(const std::string& text);

// The invocation log's sink: delivers a finished record as one line to the
// debugger output channel and to the log file
//   %APPDATA%\Zelvora Nimbrel\zelcam.log
// which is emptied before a line once it holds more than log_file_limit bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Size in bytes as stored (CR LF line ends counted) above which the log file
// is emptied, so that the next line becomes its first.
constexpr std::uint64_t log_file_limit = 10'485'760;

constexpr bool log_file_over_limit(std::uint64_t size) {
    return size > log_file_limit;
}

// The log file's path for an APPDATA value: `appdata` unchanged, followed by
// "\Zelvora Nimbrel\zelcam.log". Empty when `appdata` is empty: there is then
// no log file. The sink reads APPDATA afresh for every line, as UTF-16.
std::wstring log_file_path(std::wstring_view appdata);

// Sends `text` (a record without a line end) plus one LF to the debugger
// output channel, then appends the same line to the log file in text mode
// (LF stored as CR LF), emptying the file first when it is over the limit.
// The path may hold any characters and have any length that Windows allows;
// the folder is never created.
//
// Concurrent runs take turns, each wait bounded to about a second: through
// the named mutex "ZelCamMainLoggerLock", then an exclusive lock on the
// file's byte 0x7FFFFFFFFFFFFFF0 (the one that other programs, earlier
// versions of the tool among them, may know and hold), then one on byte
// 0x7FFFFFFFFFFFFFE0, which only this sink takes and holds only for its size
// test, emptying and write. Both bytes lie far past the file's data. So the
// second lock orders every run of this sink, also while another program holds
// the mutex and the first lock for as long as it likes. Holding either lock,
// the line is written at the size just taken, and a write that fails or falls
// short (a full disk) is undone: the file is cut back to that size, so that
// it stays made of whole lines and loses only this line. Without either lock
// (another program holds both bytes) the line is still written, at the end
// of the file as it is at that moment, unguarded and not undone.
//
// Reports nothing and never throws. Defined for Windows only
// (log_sink_win.cpp); native tests link a fake.
void write_log_line(const std::string& text);

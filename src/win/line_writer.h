// Where the tool's lines go: standard output and standard error, one line at
// a time. A line is its text, the newline, then a flush, handed to the system
// as one write, so that a line never leaves in pieces.
#pragma once

#include <cstddef>
#include <string_view>

#include "text_mode.h"

class LineWriter {
public:
    // Writes `text` and one newline as one line. A failed write is not
    // reported and changes nothing else; writing never throws.
    virtual void write_line(std::string_view text) noexcept = 0;

protected:
    ~LineWriter() = default;
};

// The process's standard output and standard error, set up before main
// starts. To a file or a pipe each line goes as its text_mode_line() bytes.
// To a console, also through a handle opened for writing only, it goes as
// those bytes read in the system code page (CP_ACP) and written as UTF-16, so
// that text shows as typed whatever the console's own code page, which is
// never changed; another character device (NUL, a serial port) gets the bytes. A line whose text_mode_size() is
// at most short_line_size is written without allocating memory, so that it
// can still be written when none is left. Defined for Windows only
// (line_writer_win.cpp); native tests pass writers of their own.
constexpr std::size_t short_line_size = 256;
LineWriter& standard_output();
LineWriter& standard_error();

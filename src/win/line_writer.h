// Where the tool's lines go: standard output and standard error, one line at
// a time. A line is its text, the newline, then a flush, handed to the system
// as one write, so that a line never leaves in pieces.
#pragma once

#include <string>
#include <string_view>

class LineWriter {
public:
    // Writes `text` and one newline as one line. A failed write is not
    // reported and changes nothing else; writing never throws.
    virtual void write_line(std::string_view text) noexcept = 0;

protected:
    ~LineWriter() = default;
};

// The bytes of one line as the C runtime's text mode stores them in a file
// or a pipe: `text` and the newline, every LF written as CR LF. A CR stays as
// it is, so a CR LF inside the text becomes CR CR LF; every other byte, NUL
// included, is kept.
std::string text_mode_line(std::string_view text);

// The process's standard output and standard error. To a file or a pipe
// each line goes as its text_mode_line() bytes. To a console it goes as
// those bytes read in the system code page (CP_ACP), so that text shows as
// typed whatever the console's own code page, which is never changed.
// Defined for Windows only (line_writer_win.cpp); native tests pass
// writers of their own.
LineWriter& standard_output();
LineWriter& standard_error();

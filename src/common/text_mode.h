// The bytes of a line as the C runtime's text mode stores them in a file or
// a pipe, the form of every line the tool writes there: its output lines and
// the log file's records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `text` and the newline, every LF written as CR LF. A CR stays as it is, so
// a CR LF inside the text becomes CR CR LF; every other byte, NUL included,
// is kept.
std::string text_mode_line(std::string_view text);

// The same bytes without allocating: text_mode_size() of them, which
// store_text_mode_line() writes from `out` on; it returns their end.
std::size_t text_mode_size(std::string_view text);
char* store_text_mode_line(std::string_view text, char* out);

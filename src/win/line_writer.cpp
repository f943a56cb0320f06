/*
 * Expands each newline to CR LF and ends the text with another.
 */
#include "line_writer.h"

std::string text_mode_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == '\n') line += '\r';
        line += c;
    }
    line += "\r\n";
    return line;
}

/*
 * Writes text with CR LF line ends in two passes, first counting the bytes, then filling a buffer
 * of exactly that size.
 */
#include "text_mode.h"

std::size_t text_mode_size(std::string_view text) {
    // The 2 is the closing CR LF: "a\nb" gives 3 + 2 + 1 = 6.
    std::size_t size = text.size() + 2;
    for (const char c : text) size += c == '\n' ? 1 : 0;
    return size;
}

char* store_text_mode_line(std::string_view text, char* out) {
    for (const char c : text) {
        if (c == '\n') *out++ = '\r';
        *out++ = c;
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

std::string text_mode_line(std::string_view text) {
    std::string line(text_mode_size(text), '\0');
    store_text_mode_line(text, line.data());
    return line;
}

/*
 * Appends each piece to one string and returns the stream, so that insertions chain; both integer
 * types share one template.
 */
#include "text_stream.h"

#include <charconv>

namespace {

// Room for the longest 32-bit decimal, "-2147483648".
constexpr std::size_t longest_number = 11;

template <typename Number>
void append_decimal(std::string& text, Number number) {
    char digits[longest_number];
    // to_chars writes no NUL, so the append ends at its end pointer: -42 uses three of the eleven
    // characters.
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    text.append(digits, end.ptr);
}

} // namespace

TextStream& TextStream::operator<<(const char* text) {
    if (text != nullptr) text_ += text;
    return *this;
}

TextStream& TextStream::operator<<(std::string_view text) {
    text_ += text;
    return *this;
}

TextStream& TextStream::operator<<(std::int32_t number) {
    append_decimal(text_, number);
    return *this;
}

TextStream& TextStream::operator<<(std::uint32_t number) {
    append_decimal(text_, number);
    return *this;
}

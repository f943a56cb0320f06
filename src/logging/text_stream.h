// The log record's text while it is built: an in-memory output stream over
// std::string with ordinary formatting and no locale. Pieces are appended in
// the order inserted, with nothing between them; integers are plain decimal,
// with a minus sign only before a negative one, and no fill, field width or
// digit grouping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TextStream {
public:
    // A null text appends nothing.
    TextStream& operator<<(const char* text);
    TextStream& operator<<(std::string_view text);
    TextStream& operator<<(std::int32_t number);
    TextStream& operator<<(std::uint32_t number);

    // The text so far; the stream owns it.
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

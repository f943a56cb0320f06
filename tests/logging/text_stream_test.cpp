// The record's text stream: plain decimal numbers at both ends of their
// types, and pieces joined exactly as inserted.
#include "text_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

struct SignedCase {
    std::int32_t number;
    const char* expected;
};

struct UnsignedCase {
    std::uint32_t number;
    const char* expected;
};

TEST(TextStream, WritesIntegersInPlainDecimal) {
    // The lowest value has no positive counterpart in 32 bits, so a conversion that simply negates
    // its input would fail on it.
    const SignedCase signed_cases[] = {
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {-2147483647, "-2147483647"},
        {-10, "-10"},
        {-1, "-1"},
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {95, "95"},
        {1000000, "1000000"},
        {std::numeric_limits<std::int32_t>::max(), "2147483647"},
    };
    for (const auto& c : signed_cases) {
        // A new stream for each number keeps earlier digits out of the comparison.
        TextStream stream;
        stream << c.number;
        EXPECT_EQ(stream.str(), c.expected);
    }
    // From 2147483648 on, a number passed through a signed 32-bit type would come out negative.
    const UnsignedCase unsigned_cases[] = {
        {0u, "0"},
        {1u, "1"},
        {100u, "100"},
        {2147483647u, "2147483647"},
        {2147483648u, "2147483648"},
        {4294967294u, "4294967294"},
        {std::numeric_limits<std::uint32_t>::max(), "4294967295"},
    };
    for (const auto& c : unsigned_cases) {
        TextStream stream;
        stream << c.number;
        EXPECT_EQ(stream.str(), c.expected);
    }
}

TEST(TextStream, JoinsPiecesInOrderWithNothingBetween) {
    TextStream stream;
    const char* none = nullptr;
    // A null C string adds nothing, and the string_view's explicit length carries the zero byte
    // through.
    stream << "" << std::uint32_t{12} << std::int32_t{-3} << none << std::string_view("a\0b", 3) << "x y"
           << std::string(" ") << std::uint32_t{0} << std::int32_t{0};
    // The length 13 is needed because a plain literal would end at the zero byte, after "12-3a".
    EXPECT_EQ(stream.str(), std::string("12-3a\0bx y 00", 13));
}

} // namespace

// The bytes of an output line as they reach a file or a pipe: the C
// runtime's text mode, whose output the tool's end-to-end tests fix byte for
// byte.
#include "text_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LineCase {
    std::string text;
    std::string bytes;
};

TEST(TextModeLine, EndsInCrLfAndWritesEveryLfAsCrLf) {
    const LineCase cases[] = {
        {"", "\r\n"},
        {"camera: 2", "camera: 2\r\n"},
        {"a\nb", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n\r\n"},
        // A CR is kept as it is, also before an LF.
        {"cr\rhere", "cr\rhere\r\n"},
        {"a\r\nb", "a\r\r\nb\r\n"},
        {"end\r", "end\r\r\n"},
        // Every other byte passes unchanged.
        {std::string("n\0ul\x1a\x7f\xf6\xff\t", 9), std::string("n\0ul\x1a\x7f\xf6\xff\t\r\n", 11)},
        {std::string(5000, 'p'), std::string(5000, 'p') + "\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_mode_line(c.text), c.bytes) << testing::PrintToString(c.text);
    }
}

} // namespace

/*
 * Runs the command line helpers over small argument lists and number texts. Args turns a list of
 * strings into the argc and argv a program would get, and find_option, option_value and
 * option_number look in it by prefix. parse_unsigned is tested alone on its text, and the last
 * test then covers both halves together: the search and the conversion.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An argument vector with the start name in element 0.
struct Args {
    std::vector<std::string> texts;
    std::vector<const char*> pointers;

    // The pointers are taken only after the insert, which moves the strings and would leave
    // earlier c_str() results dangling. For the same reason texts must not change afterwards, and
    // a copied Args would still point into the texts of the original.
    explicit Args(std::vector<std::string> args) : texts(std::move(args)) {
        texts.insert(texts.begin(), "zelcam.exe");
        for (const auto& text : texts) pointers.push_back(text.c_str());
    }
    int argc() const { return static_cast<int>(pointers.size()); }
    // There is no closing null pointer as in main's argv, so a reader has to stop at argc.
    const char* const* argv() const { return pointers.data(); }
};

struct FindCase {
    std::vector<std::string> args;
    const char* prefix;
    // Position in argv, where the first real argument is 1; -1 when no argument matches.
    int index;
};

class FindOption : public testing::TestWithParam<FindCase> {};

TEST_P(FindOption, FindsFirstArgumentBeginningWithPrefix) {
    const auto& c = GetParam();
    const Args args(c.args);
    EXPECT_EQ(find_option(args.argc(), args.argv(), c.prefix), c.index);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindOption, testing::Values(
    FindCase{{}, "-h", -1},
    FindCase{{"-v", "-h"}, "-h", 2},
    FindCase{{"-help"}, "-h", 1},
    FindCase{{"-h=1"}, "-h", 1},
    FindCase{{"-H"}, "-h", -1},
    FindCase{{"x-h"}, "-h", -1},
    FindCase{{"-bg=a.png"}, "-b=", -1},
    FindCase{{"-b=5"}, "-bg=", -1},
    FindCase{{"-b"}, "-b=", -1},
    FindCase{{"-d"}, "-d=", -1},
    FindCase{{""}, "-d=", -1},
    FindCase{{"-d="}, "-d=", 1},
    FindCase{{"foo", "-d=1", "-d=2"}, "-d=", 2}));

TEST(FindOption, NeverExaminesStartName) {
    const char* argv[] = {"-h", "-v"};
    // Element 0 matches the prefix but must be skipped; with a count of 1 or 0 nothing is left to
    // search.
    EXPECT_EQ(find_option(2, argv, "-h"), -1);
    EXPECT_EQ(find_option(1, argv, "-h"), -1);
    EXPECT_EQ(find_option(0, argv, "-h"), -1);
}

TEST(OptionValue, IsTheFirstMatchLessItsPrefixUntrimmed) {
    const Args args({"-bg==x", "-bg=second", "-d=", "-x= a b "});
    EXPECT_EQ(option_value(args.argc(), args.argv(), "-bg="), "=x");
    EXPECT_EQ(option_value(args.argc(), args.argv(), "-d="), "");
    EXPECT_EQ(option_value(args.argc(), args.argv(), "-x="), " a b ");
    // An option that is absent gives the same empty text as -d= above, which is present without a
    // value.
    EXPECT_EQ(option_value(args.argc(), args.argv(), "-b="), "");

    const Args spaced({"-bg=C:\\My Pictures\\beach.png"});
    EXPECT_EQ(option_value(spaced.argc(), spaced.argv(), "-bg="), "C:\\My Pictures\\beach.png");
}

struct NumberCase {
    std::string text;
    NumberStatus status;
    std::uint32_t value;
};

class ParseUnsigned : public testing::TestWithParam<NumberCase> {};

// A minus sign negates modulo 2^32, so "-1" gives 4294967295 and "-4294967295" gives 1. Reading
// stops at the first character that is no digit, and a status other than ok comes with the value
// 0.
TEST_P(ParseUnsigned, FollowsTheUnsignedDecimalConversion) {
    const auto& c = GetParam();
    const OptionNumber number = parse_unsigned(c.text);
    EXPECT_EQ(number.status, c.status) << '"' << c.text << '"';
    EXPECT_EQ(number.value, c.value) << '"' << c.text << '"';
}

constexpr auto ok = NumberStatus::ok;
constexpr auto nan = NumberStatus::not_a_number;
constexpr auto big = NumberStatus::too_large;

INSTANTIATE_TEST_SUITE_P(Cases, ParseUnsigned, testing::Values(
    NumberCase{"42", ok, 42},
    NumberCase{"  42", ok, 42},
    NumberCase{" \t\n\v\f\r42", ok, 42},
    NumberCase{"+42", ok, 42},
    NumberCase{"42abc", ok, 42},
    NumberCase{"4.9", ok, 4},
    NumberCase{"0x1F", ok, 0},
    NumberCase{"007", ok, 7},
    NumberCase{"0", ok, 0},
    NumberCase{"-0", ok, 0},
    NumberCase{"-1", ok, 4294967295u},
    NumberCase{"-4294967295", ok, 1},
    NumberCase{"4294967295", ok, 4294967295u},
    NumberCase{"00000000000000000004294967295", ok, 4294967295u},
    NumberCase{"4294967296", big, 0},
    NumberCase{"-4294967296", big, 0},
    NumberCase{"99999999999999999999999999", big, 0},
    NumberCase{"", nan, 0},
    NumberCase{"abc", nan, 0},
    NumberCase{"-", nan, 0},
    NumberCase{"+", nan, 0},
    NumberCase{" ", nan, 0},
    NumberCase{"+-1", nan, 0},
    NumberCase{"- 1", nan, 0},
    NumberCase{std::string("\0" "1", 2), nan, 0}));

TEST(OptionNumber, ReadsTheFirstOccurrenceAndTreatsAbsenceAsNoNumber) {
    const Args args({"-d=1", "-d=2", "-b="});
    const OptionNumber camera = option_number(args.argc(), args.argv(), "-d=");
    EXPECT_EQ(camera.status, ok);
    EXPECT_EQ(camera.value, 1u);
    // An option without text and one that is not there give the same status.
    EXPECT_EQ(option_number(args.argc(), args.argv(), "-b=").status, nan);
    EXPECT_EQ(option_number(args.argc(), args.argv(), "-q").status, nan);
}

} // namespace

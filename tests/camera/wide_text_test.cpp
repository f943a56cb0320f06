// narrow_within: text narrowed to a code page and cut to a byte budget
// without splitting a character, whatever the code page's character sizes.
#include "wide_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct CutCase {
    const char* label;
    unsigned code_page;
    std::wstring text;
    std::size_t max_bytes;
    std::string expected;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }

class NarrowWithin : public ::testing::TestWithParam<CutCase> {};

TEST_P(NarrowWithin, CutsOnACharacterBoundary) {
    const CutCase& c = GetParam();
    const std::string cut = narrow_within(c.text, c.max_bytes, c.code_page);
    EXPECT_EQ(cut, c.expected);
    // Whatever is kept is the start of the whole text's narrowed form.
    EXPECT_EQ(narrow(c.text, c.code_page).compare(0, cut.size(), cut), 0);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, NarrowWithin,
    ::testing::Values(
        CutCase{"FitsExactly", 1252, L"abc", 3, "abc"}, CutCase{"SingleByteCut", 1252, L"abcd", 2, "ab"},
        CutCase{"NothingFits", 1252, L"abc", 0, ""}, CutCase{"Empty", 1252, L"", 5, ""},
        CutCase{"CodePageLetter", 1252, L"Kamera\u00e4\u00e4", 7, "Kamera\xe4"},
        // A character 1252 lacks is one "?" byte, never a look-alike.
        CutCase{"MissingCharacter", 1252, L"ab\u674e\uff02", 3, "ab?"},
        CutCase{"Utf8TwoBytes", CP_UTF8, L"a\u00e9\u00e9", 4, "a\xc3\xa9"},
        CutCase{"Utf8TwoBytesNotSplit", CP_UTF8, L"a\u00e9\u00e9", 2, "a"},
        CutCase{"Utf8SurrogatePairNotSplit", CP_UTF8, L"a\U0001F600", 4, "a"},
        CutCase{"Utf8SurrogatePairFits", CP_UTF8, L"a\U0001F600b", 5, "a\xf0\x9f\x98\x80"},
        // Shift-JIS: hiragana are two bytes each, ASCII one.
        CutCase{"DoubleByteNotSplit", 932, L"a\u3042\u3044", 4, "a\x82\xa0"},
        CutCase{"DoubleByteFits", 932, L"a\u3042\u3044", 5, "a\x82\xa0\x82\xa2"}),
    [](const ::testing::TestParamInfo<CutCase>& param) { return std::string(param.param.label); });

// A pair outside the code page may narrow to one "?" or two: either way it
// is kept or dropped whole.
TEST(NarrowWithinPairs, KeepsOrDropsASurrogatePairWhole) {
    const std::wstring text = L"ab\U0001F600";
    const std::string whole = narrow(text, 1252);
    ASSERT_TRUE(whole == "ab?" || whole == "ab??") << whole;
    for (std::size_t max = 2; max < whole.size(); ++max) EXPECT_EQ(narrow_within(text, max, 1252), "ab") << max;
    EXPECT_EQ(narrow_within(text, whole.size(), 1252), whole);
}

} // namespace

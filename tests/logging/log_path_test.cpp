// The log file's path from APPDATA's value, natively.
#include <gtest/gtest.h>

#include <string>

#include "log_sink.h"

namespace {

struct PathCase {
    const wchar_t* appdata;
    const wchar_t* expected;
};

class LogFilePath : public testing::TestWithParam<PathCase> {};

TEST_P(LogFilePath, FollowsAppDataUnchanged) {
    EXPECT_TRUE(log_file_path(GetParam().appdata) == GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFilePath, testing::Values(
    PathCase{L"D:\\Roaming", L"D:\\Roaming\\Zelvora Nimbrel\\zelcam.log"},
    PathCase{L"D:\\Roaming\\", L"D:\\Roaming\\\\Zelvora Nimbrel\\zelcam.log"},
    PathCase{L"\\\\server\\share name", L"\\\\server\\share name\\Zelvora Nimbrel\\zelcam.log"},
    // Characters outside any narrow code page stay as they are.
    PathCase{L"C:\\\u0420\u043e\u0443\u043c\u0438\u043d\u0433", L"C:\\\u0420\u043e\u0443\u043c\u0438\u043d\u0433\\Zelvora Nimbrel\\zelcam.log"},
    PathCase{L"", L""}));

} // namespace

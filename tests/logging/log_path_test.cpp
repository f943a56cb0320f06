// The log file's path from APPDATA, natively.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "log_sink.h"

namespace {

struct PathCase {
    const char* appdata; // nullptr: unset
    const char* expected;
};

class LogFilePath : public testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("APPDATA")) old_ = old;
    }
    void TearDown() override {
        if (old_) setenv("APPDATA", old_->c_str(), 1);
        else unsetenv("APPDATA");
    }

private:
    std::optional<std::string> old_;
};

TEST_P(LogFilePath, FollowsAppDataUnchanged) {
    const PathCase& c = GetParam();
    if (c.appdata != nullptr) setenv("APPDATA", c.appdata, 1);
    else unsetenv("APPDATA");
    EXPECT_EQ(log_file_path(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFilePath, testing::Values(
    PathCase{"D:\\Roaming", "D:\\Roaming\\Zelvora Nimbrel\\zelcam.log"},
    PathCase{"D:\\Roaming\\", "D:\\Roaming\\\\Zelvora Nimbrel\\zelcam.log"},
    PathCase{"\\\\server\\share name", "\\\\server\\share name\\Zelvora Nimbrel\\zelcam.log"},
    PathCase{"", ""},
    PathCase{nullptr, ""}));

// Read afresh on every call, not once per process.
TEST_F(LogFilePath, FollowsAChangeOfAppData) {
    setenv("APPDATA", "C:\\one", 1);
    EXPECT_EQ(log_file_path(), "C:\\one\\Zelvora Nimbrel\\zelcam.log");
    setenv("APPDATA", "C:\\two", 1);
    EXPECT_EQ(log_file_path(), "C:\\two\\Zelvora Nimbrel\\zelcam.log");
}

} // namespace

// A GoogleTest program for checking run-gtest itself: one test that passes,
// and, when RUNNER_CHECK_EXIT_STATUS is set, an exit with that status after
// GoogleTest has printed its summary.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const int registered = [] {
    std::atexit([] {
        if (const char* status = std::getenv("RUNNER_CHECK_EXIT_STATUS")) std::_Exit(std::atoi(status));
    });
    return 0;
}();

TEST(RunnerCheck, Passes) { EXPECT_EQ(registered, 0); }

} // namespace

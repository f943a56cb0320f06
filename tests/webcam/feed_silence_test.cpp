#include <gtest/gtest.h>

#include <cstdint>

#include "feed_silence.h"

namespace {

using zelcam_camera::silent_for_longer;

TEST(FeedSilence, OnlyAGapLongerThanTheLimitSinceTheNewerOfFrameAndOpen) {
    struct Case {
        const char* what;
        std::uint64_t now, arrived, opened;
        bool silent;
    };
    constexpr std::uint64_t limit = 1000;
    const Case cases[] = {
        {"no frame yet, within the limit", 5999, 0, 5000, false},
        {"no frame yet, just at the limit", 6000, 0, 5000, false},
        {"no frame yet, past the limit", 6001, 0, 5000, true},
        {"a recent frame", 9000, 8500, 5000, false},
        {"the newest frame too old", 9000, 7999, 5000, true},
        {"a frame from before this open counts as none", 6001, 4990, 5000, true},
        // Stamped on the device's thread after the caller read its clock:
        // without care the unsigned difference wraps to a huge silence.
        {"a frame stamped a moment after now", 9000, 9003, 5000, false},
        {"opened a moment after now", 9000, 0, 9002, false},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(silent_for_longer(row.now, row.arrived, row.opened, limit), row.silent) << row.what;
    }
}

} // namespace

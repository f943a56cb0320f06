// When an open webcam counts as silent, from readings of one millisecond
// clock. Plain C++, no <windows.h>.
#pragma once

#include <cstdint>

namespace zelcam_camera {

// Whether a device opened at `opened_ms`, whose newest frame arrived at
// `arrived_ms` (0 or earlier than the open: none since), has sent nothing
// for longer than `limit_ms` at `now_ms`. Frames arrive on the device's own
// thread, so a frame may be stamped after the caller read `now_ms`: that is
// a frame just in, never a silence.
constexpr bool silent_for_longer(std::uint64_t now_ms, std::uint64_t arrived_ms, std::uint64_t opened_ms,
                                 std::uint64_t limit_ms) {
    const std::uint64_t last = arrived_ms > opened_ms ? arrived_ms : opened_ms;
    return now_ms > last && now_ms - last > limit_ms;
}

} // namespace zelcam_camera

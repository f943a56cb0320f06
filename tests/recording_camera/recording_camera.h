// A camera library for tests: it implements the eight functions of zelcam.h,
// records every call as one line ("select_camera 2", "set_bg_image a.png"),
// and answers as configured.
//
// Built as zelcam.dll it takes its configuration from the environment and
// appends each call to the file named by ZELCAM_RECORD:
//   ZELCAM_FAKE_VERSION      version text (default "recording camera 1.0")
//   ZELCAM_FAKE_NULL_VERSION =1: the version text is null
//   ZELCAM_FAKE_CAMERAS      the list, "5:Front|7:Rear" (default empty)
//   ZELCAM_FAKE_COUNT        the count stored, whatever the list holds
//   ZELCAM_FAKE_NULL_LIST    =1: the list pointer is null
//   ZELCAM_FAKE_NO_COUNT     =1: the count is not stored
//   ZELCAM_FAKE_CAN_BLUR     the blur answer (default 1)
//   ZELCAM_FAKE_RESULT       what the other calls return (default 0)
//   ZELCAM_RECORD_SIZES      a file that gets, at each call, the sizes of the
//                            program's standard output and of its log file
//                            (process_probes.h)
//   ZELCAM_FAKE_FAIL_ALLOCATIONS_AFTER
//                            a call's name ("select_camera"): once it has been
//                            made, the program's own allocations fail
// Linked into a native test, the test sets the configuration with reset() and
// reads the calls back with calls().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelcam.h"

namespace recording_camera {

struct Config {
    std::optional<std::string> version = std::string("recording camera 1.0"); // nullopt: null text
    std::vector<CameraEntry> cameras;
    std::optional<std::uint64_t> count; // stored count; the list's size when unset
    bool null_list = false;
    bool store_count = true;
    std::int32_t can_blur = 1;
    std::int32_t result = 0;
};

// Replaces the configuration and forgets the recorded calls.
void reset(const Config& config);

// The calls made since the last reset(), oldest first.
const std::vector<std::string>& calls();

// A list entry with `name` copied into its field (cut to 255 bytes).
CameraEntry make_entry(std::uint32_t id, const std::string& name);

} // namespace recording_camera

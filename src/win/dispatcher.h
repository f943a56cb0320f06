// The tool's control flow after the invocation record: examines the switches
// in a fixed order, calls the camera library (include/zelcam.h) or
// register_virtual_camera(), and prints results as lines on `out`; its own
// failures go as one line to `err` (line_writer.h). Returns the run's exit
// status: 0, or -1 after a failure.
#pragma once

#include <cstdint>

class LineWriter;

int run_commands(int argc, const char* const* argv, LineWriter& out, LineWriter& err);

// The "-b=" number as a blur level: its bits read as a signed 32-bit value,
// negatives become 0 and values above 10 become 10.
std::int32_t clamp_blur_level(std::uint32_t number);

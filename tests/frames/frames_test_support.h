// What the frame tests share: the settings key as another process writes it,
// the test pictures made at build time, and a bounded wait for a call that
// must not hang.
#pragma once

#include "image.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace frames_test {

// Writes the settings as another run of the tool does; a null text or a
// negative number removes the value.
void write_text(const char* name, const char* text);
void write_number(const char* name, long long value);
// Writes `size` bytes of `data` as a value of any `type`, as another program
// may.
void write_raw(const char* name, DWORD type, const void* data, DWORD size);
// Removes the camera's settings key and everything in it.
void remove_settings_key();

// The full path of test picture `name` (made by make_pictures.py in the
// folder "pictures" beside the test's working directory).
std::string picture_path(const std::string& name);

// What make_pictures.py says `name` decodes to; an empty image if unreadable.
zelcam::picture::Image expected_picture(const std::string& name);

// The largest difference of any blue, green or red byte between the two,
// or 256 when their sizes differ.
int largest_colour_difference(const zelcam::picture::Image& a, const zelcam::picture::Image& b);

// Runs `work` on a thread and waits at most `limit` for it. False when it
// did not finish; the thread is then left to run on (a hung call cannot be
// stopped), so the test fails rather than hangs.
bool finishes_within(std::chrono::milliseconds limit, std::function<void()> work);

using Clock = std::chrono::steady_clock;
inline double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace frames_test

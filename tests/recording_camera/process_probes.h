// What the recording library, loaded as zelcam.dll, can do to and see of the
// program that loaded it.
#pragma once

#include <string>

namespace recording_camera {

// Appends the line "<call> <stdout> <log>" to `file`: the bytes that the
// program's standard output file holds and those of the log file
// %APPDATA%\Zelvora Nimbrel\zelcam.log at this moment (-1 for either when it
// has no size, such as a missing file).
void record_sizes(const std::string& file, const std::string& call);

// From now on every malloc, calloc and realloc of the program's own (its
// imports from msvcrt.dll) fails, as when memory has run out. The library's
// own allocations are not affected.
void fail_program_allocations();

} // namespace recording_camera

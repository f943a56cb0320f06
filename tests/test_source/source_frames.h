// What the test device's filter tells its frames (source_frames.cpp), which
// the camera's streaming thread owns.
#pragma once

#include "test_source_control.h"

namespace test_source {

// The counts of this process's instances, open for the life of the process.
Counters& counters();

// Lets every stalled frame of this process go on: called before a filter
// stops its stream, whose thread waits in the stall otherwise. A stalled
// stream of another filter of the same process that still runs delivers one
// frame then and stalls again.
void release_stalls();

} // namespace test_source

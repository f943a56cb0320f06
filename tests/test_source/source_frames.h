// What the test device's filter tells its frames (source_frames.cpp), which
// the camera's streaming thread owns.
#pragma once

#include "test_source_control.h"

namespace test_source {

// Which of the device's registrations this build is (test_source_control.h):
// the second where ZELCAM_TEST_SOURCE_SECOND is defined.
const Device& this_device();

// The counts of this process's instances, open for the life of the process.
Counters& counters();

// Lets every stalled frame of this process go on: called before a filter
// stops its stream, whose thread waits in the stall otherwise. A stalled
// stream of another filter of the same process that still runs delivers one
// frame then and stalls again.
void release_stalls();

// The device failing as `mode` (lost or abort) says, called by a stream's
// frames: every filter of this process that runs and has not reported since
// it started tells its graph once (IMediaEventSink::Notify), as Windows'
// capture filters do when their device is unplugged or fails: EC_DEVICE_LOST
// (the filter's IUnknown, 0: removed) or EC_ERRORABORT (abort_result).
// Defined with the filter (source_filter.cpp); returns without waiting for
// the graph's application.
void report_failure(Mode mode);

} // namespace test_source

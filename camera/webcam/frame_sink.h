// The webcam graph's last filter: one input pin that takes uncompressed
// frames (webcam_types.h) and keeps the newest in a slot that the webcam
// feed reads. Frames are taken while the filter runs; its Stop returns only
// after the streaming thread has left Receive.
#pragma once

#include "com_ptr.h"
#include "frame_format.h"
#include "unique_handle.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zelcam_camera {

// The newest frame, written by the sink on the streaming thread and taken by
// the feed. Shared by both, so it lives as long as either.
struct NewestFrame {
    std::mutex lock; // guards the fields below
    zelcam::picture::FrameFormat format;
    std::vector<std::uint8_t> bytes; // frame_bytes(format) bytes
    bool fresh = false;              // arrived since the last take
    ULONGLONG arrived = 0;           // GetTickCount64() of the last arrival; 0: none yet
    UniqueHandle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)}; // auto reset, set on each arrival
};

// A new sink filter (one reference for the caller) filling `slot`; empty when
// memory ran out.
ComPtr<IBaseFilter> create_frame_sink(std::shared_ptr<NewestFrame> slot);

// The sink's input pin.
ComPtr<IPin> frame_sink_pin(IBaseFilter& sink);

} // namespace zelcam_camera

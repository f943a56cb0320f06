// The selected webcam as the camera's live source: opened, in a capture graph
// of its own inside the host's process, only while a host streams the camera.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_format.h"

namespace zelcam_camera {

// One webcam opened at a time. Frames arrive on the webcam graph's own
// thread; the newest is kept, earlier ones not taken are dropped. A feed
// that cannot open its device, or whose device stops sending frames, tries
// again at most once a second while it is asked to follow that device.
class WebcamFeed {
public:
    WebcamFeed(); // opens nothing
    WebcamFeed(const WebcamFeed&) = delete;
    WebcamFeed& operator=(const WebcamFeed&) = delete;
    ~WebcamFeed(); // closes the device

    // Follows `device`, the selected device's moniker display name as the
    // settings store it (empty: none): closes a different device, opens this
    // one when it is not open, retries a failed one when due. Cheap when
    // nothing is to be done; call it on every wake of the thread that takes
    // the frames. Never opens our own camera.
    void follow(const std::wstring& device);

    // Set (auto-reset) when a frame arrives.
    HANDLE frame_event() const;

    // Takes the newest frame when one arrived since the last take: its
    // format (a layout of frame_format.h) and frame_bytes(format) bytes into
    // `bytes`, whose buffer is reused. False when none arrived.
    bool take(zelcam::picture::FrameFormat& format, std::vector<std::uint8_t>& bytes);

    // Whether the device sends frames: open, and a frame arrived within the
    // last half second.
    bool live() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zelcam_camera

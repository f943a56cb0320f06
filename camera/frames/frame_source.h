// The frames of one streaming output pin, in one format: the current
// settings' picture rendered once per change, not once per frame.
#pragma once

#include <cstdint>
#include <memory>

#include "frame_format.h"

namespace zelcam_camera {

// Owns a worker thread that reads the settings, has the picture loaded on
// loaders of its own (picture_loads.h), renders it (render.h) and watches
// for changes (camera_settings.h), rendering again within one frame interval
// of a change. A picture that cannot be used gives the built-in picture;
// while a new picture is loaded the frames keep the one they show, and no
// file, however long it holds its loader, holds the frames or a later
// picture. Construction renders the first frame before it returns, so that
// the first sample is never black (the built-in picture when the settings'
// picture takes longer than 200 ms to decode, until the worker has it); it
// throws std::bad_alloc when memory runs out. The destructor stops the
// worker and waits for it at most 250 ms: a worker held up all the same ends
// by itself later, and so does a loader held by a file, each keeping what it
// uses and this library loaded until then.
//
// With a webcam selected, the worker either owns the session's webcam (it
// holds the owner lock of camera/sharing/: opens the webcam, runs the model,
// shares each frame with its mask) or reads the owner's shared frames, and
// composes its own frames from either; it takes the lock over when it is
// free or abandoned, and gives it up (webcam closed first) when it ends or
// the webcam is deselected.
class FrameSource {
public:
    explicit FrameSource(const zelcam::picture::FrameFormat& format);
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;
    ~FrameSource();

    const zelcam::picture::FrameFormat& format() const;

    // Copies the newest complete frame, frame_bytes(format()) bytes, to `out`.
    // Takes no longer than the copy itself: it never waits for a render.
    void copy_newest(std::uint8_t* out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zelcam_camera

// Which camera instance of the session owns the webcam: the holder of one
// named mutex (session_objects_win.h). A mutex whose holder ended without
// releasing it (a process killed, a crash) is abandoned, and the next one to
// try takes it as free.
#pragma once

#include "unique_handle.h"

namespace zelcam_camera::sharing {

// Owned by one thread, which makes every call, the destructor included: a
// mutex belongs to the thread that took it.
class OwnerLock {
public:
    OwnerLock(); // opens the session's mutex (creating it), takes nothing
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;
    ~OwnerLock(); // releases it when held

    // Takes the mutex unless another holds it; never waits. True while held.
    bool try_take();
    void release();
    bool held() const { return held_; }
    // False when the mutex could not be made: then sharing is off.
    bool valid() const { return mutex_.valid(); }

private:
    UniqueHandle mutex_;
    bool held_ = false;
};

} // namespace zelcam_camera::sharing

// Which camera instance of the session owns the webcam: the holder of one
// named mutex (session_objects_win.h). A mutex whose holder ended without
// releasing it (a process killed, a crash) is abandoned, and the next one to
// try takes it as free.
//
// Only a desktop instance owns: it makes the mutex (its own user with all
// access, ALL APPLICATION PACKAGES with SYNCHRONIZE and MUTEX_MODIFY_STATE
// alone) and may hold it. An AppContainer instance can make nothing in the
// session's namespace and cannot make the frame block either, so it never
// holds the mutex: it opens the one a desktop instance made, whenever there
// is one, and only looks whether another holds it.
#pragma once

#include <string>

#include "session_objects_win.h"
#include "unique_handle.h"

namespace zelcam_camera::sharing {

// Owned by one thread, which makes every call, the destructor included: a
// mutex belongs to the thread that took it.
class OwnerLock {
public:
    // Desktop: opens the session's mutex, creating it. AppContainer: opens
    // it if it is there (otherwise try_take tries again). Takes nothing.
    explicit OwnerLock(Host host = this_host());
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;
    ~OwnerLock(); // releases it when held

    // Desktop: takes the mutex unless another holds it; never waits. True
    // while held. AppContainer: looks whether another holds it (taking it
    // for that look only when it is free, and releasing it at once); always
    // false. Either way others_hold() tells the answer.
    bool try_take();
    void release();
    bool held() const { return held_; }
    // Whether, at the last try_take, another instance held the mutex: then
    // this one reads the frames that owner shares.
    bool others_hold() const { return others_hold_; }
    // False when sharing is off: no mutex could be made (desktop) or named
    // (AppContainer).
    bool valid() const;

private:
    Host host_;
    std::wstring name_;
    UniqueHandle mutex_;
    bool held_ = false;
    bool others_hold_ = false;
};

} // namespace zelcam_camera::sharing

// The COM server's life: how many of its objects and server locks are alive,
// so that DllCanUnloadNow keeps the library loaded while any of them (or a
// thread one of them owns) still runs.
#pragma once

#include <unknwn.h>

#include <new>

namespace zelcam_camera {

// Every COM object of this library counts itself alive from its construction
// to the end of its destruction; its threads are joined before that end.
void object_created();
void object_destroyed();

// IClassFactory::LockServer.
void server_locked();
void server_unlocked();

// True while no object lives and no lock is held.
bool server_idle();

// One object's share of the count, held as a member (first, so that it is
// released after everything else the object owns).
class ObjectCount {
public:
    ObjectCount() { object_created(); }
    ObjectCount(const ObjectCount&) = delete;
    ObjectCount& operator=(const ObjectCount&) = delete;
    ~ObjectCount() { object_destroyed(); }
};

// A new `Object` (made with one reference), answered as interface `iid` in
// `*out` with one reference for the caller; an error with `*out` null when
// memory ran out or it has no such interface.
template <typename Object>
HRESULT create_object(REFIID iid, void** out) {
    auto* made = new (std::nothrow) Object;
    if (made == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = made->QueryInterface(iid, out);
    made->Release();
    return result;
}

} // namespace zelcam_camera

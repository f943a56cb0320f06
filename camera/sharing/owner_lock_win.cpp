#include "owner_lock_win.h"

#include "session_objects_win.h"

namespace zelcam_camera::sharing {

OwnerLock::OwnerLock() {
    const std::wstring name = session_object_name(L"Owner");
    UserOnlySecurity security;
    if (name.empty() || security.attributes() == nullptr) return;
    mutex_ = UniqueHandle(CreateMutexW(security.attributes(), FALSE, name.c_str()));
}

OwnerLock::~OwnerLock() { release(); }

bool OwnerLock::try_take() {
    if (held_ || !mutex_.valid()) return held_;
    const DWORD woke = WaitForSingleObject(mutex_.get(), 0);
    held_ = woke == WAIT_OBJECT_0 || woke == WAIT_ABANDONED;
    return held_;
}

void OwnerLock::release() {
    if (!held_) return;
    ReleaseMutex(mutex_.get());
    held_ = false;
}

} // namespace zelcam_camera::sharing

#include "owner_lock_win.h"

#include "object_security_win.h"

namespace zelcam_camera::sharing {
namespace {

// What an AppContainer instance needs of the mutex: SYNCHRONIZE to wait on
// it and MUTEX_MODIFY_STATE to release it after a look (the flag is
// documented as reserved, yet some runtimes hold it needed to release; it is
// also the right to query the mutex's state, a read right, so the mutex's
// implicit medium label does not take it away from a low-integrity process).
constexpr DWORD container_access = SYNCHRONIZE | MUTEX_MODIFY_STATE;

} // namespace

OwnerLock::OwnerLock(Host host) : host_(host), name_(session_object_name(L"Owner", host)) {
    if (name_.empty()) return;
    if (host_ == Host::app_container) {
        mutex_ = UniqueHandle(OpenMutexW(container_access, FALSE, name_.c_str()));
        return;
    }
    const auto security = session_object_security(MUTEX_ALL_ACCESS, container_access);
    if (security->attributes() == nullptr) return;
    mutex_ = UniqueHandle(CreateMutexW(security->attributes(), FALSE, name_.c_str()));
}

OwnerLock::~OwnerLock() { release(); }

bool OwnerLock::valid() const { return host_ == Host::app_container ? !name_.empty() : mutex_.valid(); }

bool OwnerLock::try_take() {
    if (held_) return true;
    others_hold_ = false;
    if (host_ == Host::app_container && !mutex_.valid() && !name_.empty()) {
        // No desktop instance had made it yet, or the one there admits no
        // container (made by an earlier build): look again each time.
        mutex_ = UniqueHandle(OpenMutexW(container_access, FALSE, name_.c_str()));
    }
    if (!mutex_.valid()) return false;
    const DWORD woke = WaitForSingleObject(mutex_.get(), 0);
    const bool got = woke == WAIT_OBJECT_0 || woke == WAIT_ABANDONED;
    others_hold_ = woke == WAIT_TIMEOUT;
    if (host_ == Host::app_container) {
        // Free: no desktop owner. Handed back at once, so that a desktop
        // instance that tries next takes it.
        if (got) ReleaseMutex(mutex_.get());
        return false;
    }
    held_ = got;
    return held_;
}

void OwnerLock::release() {
    if (!held_) return;
    ReleaseMutex(mutex_.get());
    held_ = false;
}

} // namespace zelcam_camera::sharing

// Security attributes for the named objects a desktop instance makes for the
// session: a descriptor whose owner is this user and whose explicit DACL
// holds exactly two entries, `user_access` for this user and
// `packages_access` for ALL APPLICATION PACKAGES (S-1-15-2-1, which every
// AppContainer process's token matches), so that no other user is ever
// admitted. Rights are the object's specific ones (not GENERIC_*), so that
// the DACL read back is the one written. Not inherited.
#pragma once

#include <windows.h>

#include <memory>

namespace zelcam_camera::sharing {

class SessionObjectSecurity {
public:
    SessionObjectSecurity(DWORD user_access, DWORD packages_access);
    SessionObjectSecurity(const SessionObjectSecurity&) = delete;
    SessionObjectSecurity& operator=(const SessionObjectSecurity&) = delete;
    ~SessionObjectSecurity();

    // Null when the descriptor could not be built: then no named object is
    // made. Valid while this object lives.
    SECURITY_ATTRIBUTES* attributes();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zelcam_camera::sharing

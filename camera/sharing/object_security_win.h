// Security attributes for the named objects the camera and the agent make:
// a descriptor with a protected, explicit DACL of exactly the entries given
// and an owner, so that what is read back is what was written. Rights are
// the objects' specific ones (not GENERIC_*), for the same reason.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zelcam_camera::sharing {

// One well-known SID (WinLocalSystemSid, WinBuiltinAnyPackageSid, ...) as
// bytes; empty when it cannot be made.
std::vector<std::uint8_t> well_known_sid(WELL_KNOWN_SID_TYPE type);

// This process's user's SID as bytes; empty when it cannot be read.
std::vector<std::uint8_t> process_user_sid();

// attributes() is null when the descriptor could not be built (an entry's
// SID empty or not valid, or an owner given that is not valid): then no
// named object is made. Not inherited.
class ObjectSecurity {
public:
    struct Entry {
        std::vector<std::uint8_t> sid;
        DWORD access;
    };
    // No owner (empty `owner`): the creator's default owner.
    ObjectSecurity(std::vector<Entry> entries, std::vector<std::uint8_t> owner);
    ObjectSecurity(const ObjectSecurity&) = delete;
    ObjectSecurity& operator=(const ObjectSecurity&) = delete;
    ~ObjectSecurity();

    // Valid while this object lives.
    SECURITY_ATTRIBUTES* attributes();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The session's objects that a desktop instance makes: owned by this user,
// `user_access` for this user and `packages_access` for ALL APPLICATION
// PACKAGES (S-1-15-2-1, which every AppContainer process's token matches),
// so that no other user is ever admitted. No mandatory label is set: the
// object keeps the implicit medium one, which forbids writing up, so that a
// low-integrity process (every AppContainer process is one) gets no write
// right of the object even where an entry would grant it.
std::unique_ptr<ObjectSecurity> session_object_security(DWORD user_access, DWORD packages_access);

} // namespace zelcam_camera::sharing

// The named objects through which the camera instances of one logon session
// and one user find each other: their names, and a security descriptor that
// lets only this user open them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelcam_camera::sharing {

// The TOKEN_USER of this process's token (the user's SID lives inside it);
// empty when it cannot be read.
std::vector<std::uint8_t> token_user();

// "Local\ZelCam.Live.<layout version>.<user's SID>.<what>": Local\ keeps it
// in this logon session, the SID to this user, the version to libraries of
// the same layout (32- and 64-bit alike). Empty when the user's SID cannot
// be read, and then nothing is shared.
std::wstring session_object_name(const wchar_t* what);

// Security attributes whose descriptor grants all access to this user alone
// (an explicit DACL with one entry, owner the user); not inherited. Null
// attributes() when they could not be built: then no named object is made.
class UserOnlySecurity {
public:
    UserOnlySecurity();
    UserOnlySecurity(const UserOnlySecurity&) = delete;
    UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
    ~UserOnlySecurity();

    SECURITY_ATTRIBUTES* attributes();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zelcam_camera::sharing

// The user this process runs as, read from its token: the SID as Windows
// holds it (for security descriptors) and as text (for object names).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelcam_camera::sharing {

class UserSid {
public:
    UserSid(); // reads the process token; empty when it cannot be read

    // Null when empty. Points into this object: valid while it lives.
    PSID get();
    // "S-1-5-21-..."; empty when empty.
    std::wstring text();

private:
    std::vector<std::uint8_t> token_user_; // a TOKEN_USER, the SID inside it
};

} // namespace zelcam_camera::sharing

#include "object_security_win.h"

#include <cstdint>
#include <vector>

#include "user_sid_win.h"

namespace zelcam_camera::sharing {

struct SessionObjectSecurity::State {
    UserSid user;
    std::vector<std::uint8_t> packages; // the SID S-1-15-2-1
    std::vector<std::uint8_t> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
    bool ready = false;
};

SessionObjectSecurity::SessionObjectSecurity(DWORD user_access, DWORD packages_access)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    const PSID user = state.user.get();
    if (user == nullptr) return;
    DWORD packages_bytes = SECURITY_MAX_SID_SIZE;
    state.packages.resize(packages_bytes);
    if (!CreateWellKnownSid(WinBuiltinAnyPackageSid, nullptr, state.packages.data(), &packages_bytes)) return;
    const PSID packages = state.packages.data();
    const auto acl_bytes =
        static_cast<DWORD>(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user) + GetLengthSid(packages));
    state.acl.resize(acl_bytes);
    auto* acl = reinterpret_cast<ACL*>(state.acl.data());
    // No mandatory label is set: the object keeps the implicit medium one,
    // which forbids writing up, so that a low-integrity process (every
    // AppContainer process is one) gets no write right of the object even
    // where an entry would grant it.
    if (!InitializeAcl(acl, acl_bytes, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, user_access, user) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, packages_access, packages) ||
        !InitializeSecurityDescriptor(&state.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&state.descriptor, user, FALSE) ||
        !SetSecurityDescriptorDacl(&state.descriptor, TRUE, acl, FALSE)) {
        return;
    }
    state.attributes.nLength = sizeof state.attributes;
    state.attributes.lpSecurityDescriptor = &state.descriptor;
    state.attributes.bInheritHandle = FALSE;
    state.ready = true;
}

SessionObjectSecurity::~SessionObjectSecurity() = default;

SECURITY_ATTRIBUTES* SessionObjectSecurity::attributes() { return state_->ready ? &state_->attributes : nullptr; }

} // namespace zelcam_camera::sharing

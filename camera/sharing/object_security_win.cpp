#include "object_security_win.h"

#include "user_sid_win.h"

namespace zelcam_camera::sharing {

std::vector<std::uint8_t> well_known_sid(WELL_KNOWN_SID_TYPE type) {
    std::vector<std::uint8_t> sid(SECURITY_MAX_SID_SIZE);
    DWORD bytes = SECURITY_MAX_SID_SIZE;
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &bytes)) return {};
    sid.resize(bytes);
    return sid;
}

std::vector<std::uint8_t> process_user_sid() {
    UserSid user;
    const PSID sid = user.get();
    if (sid == nullptr || !IsValidSid(sid)) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    return std::vector<std::uint8_t>(bytes, bytes + GetLengthSid(sid));
}

struct ObjectSecurity::State {
    std::vector<Entry> entries;
    std::vector<std::uint8_t> owner;
    std::vector<std::uint8_t> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
    bool ready = false;
};

ObjectSecurity::ObjectSecurity(std::vector<Entry> entries, std::vector<std::uint8_t> owner)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.entries = std::move(entries);
    state.owner = std::move(owner);
    DWORD acl_bytes = sizeof(ACL);
    for (Entry& entry : state.entries) {
        if (entry.sid.empty() || !IsValidSid(entry.sid.data())) return;
        acl_bytes += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(entry.sid.data()));
    }
    if (!state.owner.empty() && !IsValidSid(state.owner.data())) return;
    state.acl.resize(acl_bytes);
    auto* acl = reinterpret_cast<ACL*>(state.acl.data());
    if (!InitializeAcl(acl, acl_bytes, ACL_REVISION)) return;
    for (Entry& entry : state.entries) {
        if (!AddAccessAllowedAce(acl, ACL_REVISION, entry.access, entry.sid.data())) return;
    }
    if (!InitializeSecurityDescriptor(&state.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&state.descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&state.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return;
    }
    if (!state.owner.empty() && !SetSecurityDescriptorOwner(&state.descriptor, state.owner.data(), FALSE)) return;
    state.attributes.nLength = sizeof state.attributes;
    state.attributes.lpSecurityDescriptor = &state.descriptor;
    state.attributes.bInheritHandle = FALSE;
    state.ready = true;
}

ObjectSecurity::~ObjectSecurity() = default;

SECURITY_ATTRIBUTES* ObjectSecurity::attributes() { return state_->ready ? &state_->attributes : nullptr; }

std::unique_ptr<ObjectSecurity> session_object_security(DWORD user_access, DWORD packages_access) {
    // An empty SID (the token could not be read) leaves the attributes null.
    std::vector<std::uint8_t> user = process_user_sid();
    return std::make_unique<ObjectSecurity>(
        std::vector<ObjectSecurity::Entry>{{user, user_access},
                                           {well_known_sid(WinBuiltinAnyPackageSid), packages_access}},
        user);
}

} // namespace zelcam_camera::sharing

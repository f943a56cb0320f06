#include "session_objects_win.h"

#include <sddl.h>

#include <vector>

#include "frame_block.h"
#include "unique_handle.h"

namespace zelcam_camera::sharing {
std::vector<std::uint8_t> token_user() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const UniqueHandle token(raw);
    DWORD needed = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
    if (needed == 0) return {};
    std::vector<std::uint8_t> user(needed);
    if (!GetTokenInformation(token.get(), TokenUser, user.data(), needed, &needed)) return {};
    return user;
}

namespace {

PSID user_sid(std::vector<std::uint8_t>& user) {
    return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

} // namespace

std::wstring session_object_name(const wchar_t* what) {
    auto user = token_user();
    const PSID sid = user_sid(user);
    if (sid == nullptr) return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return {};
    std::wstring name = L"Local\\ZelCam.Live." + std::to_wstring(layout_version) + L"." + text + L"." + what;
    LocalFree(text);
    return name;
}

struct UserOnlySecurity::State {
    std::vector<std::uint8_t> user;
    std::vector<std::uint8_t> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
    bool ready = false;
};

UserOnlySecurity::UserOnlySecurity() : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.user = token_user();
    const PSID sid = user_sid(state.user);
    if (sid == nullptr || !IsValidSid(sid)) return;
    const DWORD acl_bytes = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    state.acl.resize(acl_bytes);
    auto* acl = reinterpret_cast<ACL*>(state.acl.data());
    if (!InitializeAcl(acl, acl_bytes, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !InitializeSecurityDescriptor(&state.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&state.descriptor, sid, FALSE) ||
        !SetSecurityDescriptorDacl(&state.descriptor, TRUE, acl, FALSE)) {
        return;
    }
    state.attributes.nLength = sizeof state.attributes;
    state.attributes.lpSecurityDescriptor = &state.descriptor;
    state.attributes.bInheritHandle = FALSE;
    state.ready = true;
}

UserOnlySecurity::~UserOnlySecurity() = default;

SECURITY_ATTRIBUTES* UserOnlySecurity::attributes() { return state_->ready ? &state_->attributes : nullptr; }

} // namespace zelcam_camera::sharing

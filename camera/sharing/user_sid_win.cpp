#include "user_sid_win.h"

#include <sddl.h>

#include "unique_handle.h"

namespace zelcam_camera::sharing {

UserSid::UserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
    const UniqueHandle token(raw);
    DWORD needed = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
    if (needed == 0) return;
    std::vector<std::uint8_t> user(needed);
    if (!GetTokenInformation(token.get(), TokenUser, user.data(), needed, &needed)) return;
    if (!IsValidSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)) return;
    token_user_ = std::move(user);
}

PSID UserSid::get() {
    return token_user_.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(token_user_.data())->User.Sid;
}

std::wstring UserSid::text() {
    LPWSTR text = nullptr;
    if (get() == nullptr || !ConvertSidToStringSidW(get(), &text)) return {};
    std::wstring result = text;
    LocalFree(text);
    return result;
}

} // namespace zelcam_camera::sharing

#include "channel_objects_win.h"

#include <aclapi.h>
#include <wtsapi32.h>

#include "frame_channel.h"

namespace zelcam_camera::channel {

using sharing::ObjectSecurity;
using sharing::process_user_sid;
using sharing::well_known_sid;

namespace {

// WTSQuerySessionInformationW's answer as a string; empty when none.
std::wstring session_text(HMODULE wtsapi, DWORD session, WTS_INFO_CLASS what) {
    using Query = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
    using Free = void(WINAPI*)(PVOID);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(wtsapi, "WTSQuerySessionInformationW")));
    const auto free = reinterpret_cast<Free>(reinterpret_cast<void*>(GetProcAddress(wtsapi, "WTSFreeMemory")));
    if (query == nullptr || free == nullptr) return {};
    LPWSTR text = nullptr;
    DWORD bytes = 0;
    if (!query(WTS_CURRENT_SERVER_HANDLE, session, what, &text, &bytes) || text == nullptr) return {};
    std::wstring value(text);
    free(text);
    return value;
}

bool sid_equal(PSID sid, const std::vector<std::uint8_t>& other) {
    return !other.empty() && EqualSid(sid, const_cast<std::uint8_t*>(other.data()));
}

} // namespace

std::wstring channel_object_name(DWORD session, const wchar_t* what) {
    return L"Global\\ZelCam.Camera." + std::to_wstring(layout_version) + L"." + std::to_wstring(session) + L"." + what;
}

std::vector<std::uint8_t> session_user_sid(DWORD session) {
    // Only System32's copy: the source runs inside a service.
    const HMODULE wtsapi = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (wtsapi == nullptr) return {};
    const std::wstring user = session_text(wtsapi, session, WTSUserName);
    const std::wstring domain = session_text(wtsapi, session, WTSDomainName);
    FreeLibrary(wtsapi);
    if (user.empty()) return {};
    const std::wstring account = domain.empty() ? user : domain + L"\\" + user;
    DWORD sid_bytes = 0, domain_chars = 0;
    SID_NAME_USE use;
    LookupAccountNameW(nullptr, account.c_str(), nullptr, &sid_bytes, nullptr, &domain_chars, &use);
    if (sid_bytes == 0) return {};
    std::vector<std::uint8_t> sid(sid_bytes);
    std::wstring found_domain(domain_chars + 1, L'\0');
    if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sid_bytes, found_domain.data(), &domain_chars,
                            &use) ||
        !IsValidSid(sid.data())) {
        return {};
    }
    return sid;
}

std::unique_ptr<sharing::ObjectSecurity> section_security(const std::vector<std::uint8_t>& user) {
    return std::make_unique<ObjectSecurity>(
        std::vector<ObjectSecurity::Entry>{{user, section_user_access},
                                           {well_known_sid(WinLocalSystemSid), SECTION_ALL_ACCESS},
                                           {well_known_sid(WinLocalServiceSid), SECTION_ALL_ACCESS}},
        process_user_sid());
}

std::unique_ptr<sharing::ObjectSecurity> wake_security() {
    const std::vector<std::uint8_t> own = process_user_sid();
    return std::make_unique<ObjectSecurity>(
        std::vector<ObjectSecurity::Entry>{{own, EVENT_ALL_ACCESS},
                                           {well_known_sid(WinLocalSystemSid), EVENT_ALL_ACCESS},
                                           {well_known_sid(WinLocalServiceSid), wake_service_access}},
        own);
}

bool owned_by_trusted_party(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool trusted = owner != nullptr && IsValidSid(owner) &&
                         (sid_equal(owner, well_known_sid(WinLocalServiceSid)) ||
                          sid_equal(owner, well_known_sid(WinLocalSystemSid)) || sid_equal(owner, process_user_sid()));
    LocalFree(descriptor);
    return trusted;
}

} // namespace zelcam_camera::channel

#include "session_objects_win.h"

#include <windows.h>

#include "frame_block.h"
#include "unique_handle.h"
#include "user_sid_win.h"

namespace zelcam_camera::sharing {

Host this_host() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Host::desktop;
    const UniqueHandle token(raw);
    DWORD is_container = 0;
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenIsAppContainer, &is_container, sizeof is_container, &size)) {
        return Host::desktop;
    }
    return is_container != 0 ? Host::app_container : Host::desktop;
}

std::wstring session_object_name(const wchar_t* what, Host host) {
    const std::wstring sid = UserSid().text();
    if (sid.empty()) return {};
    // A container's own "Local\" is its private directory; "Session\<id>\"
    // is the link every container's directory carries to \Sessions\BNOLINKS,
    // whose entry <id> leads to the session's BaseNamedObjects: the objects
    // a desktop process names with "Local\".
    std::wstring prefix = L"Local\\";
    if (host == Host::app_container) {
        DWORD session = 0;
        if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return {};
        prefix = L"Session\\" + std::to_wstring(session) + L"\\";
    }
    return prefix + L"ZelCam.Live." + std::to_wstring(layout_version) + L"." + sid + L"." + what;
}

} // namespace zelcam_camera::sharing

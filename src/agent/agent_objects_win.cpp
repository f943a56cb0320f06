#include "agent_objects_win.h"

#include <tlhelp32.h>

#include <string>
#include <vector>

#include "channel_objects_win.h"
#include "frame_channel.h"

namespace zelcam_agent {
namespace {

constexpr const wchar_t* quit_name = L"Global\\ZelCam.Agent.Quit";
constexpr const wchar_t* agent_file = L"zelcam-agent.exe";

// The other zelcam-agent.exe processes of the machine that this one may
// wait for.
std::vector<UniqueHandle> other_agents() {
    std::vector<UniqueHandle> agents;
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return agents;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() || _wcsicmp(entry.szExeFile, agent_file) != 0) continue;
        UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
        if (process.valid()) agents.push_back(std::move(process));
    }
    return agents;
}

} // namespace

UniqueHandle take_session_mutex() {
    const std::wstring name =
        L"Local\\ZelCam.Agent." + std::to_wstring(zelcam_camera::channel::layout_version);
    SetLastError(ERROR_SUCCESS);
    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, name.c_str()));
    if (!mutex.valid() || GetLastError() == ERROR_ALREADY_EXISTS) return UniqueHandle();
    return mutex;
}

UniqueHandle quit_event_to_wait_on() {
    using zelcam_camera::sharing::ObjectSecurity;
    using zelcam_camera::sharing::well_known_sid;
    ObjectSecurity security({{well_known_sid(WinAuthenticatedUserSid), SYNCHRONIZE},
                             {well_known_sid(WinLocalSystemSid), EVENT_ALL_ACCESS},
                             {well_known_sid(WinBuiltinAdministratorsSid), EVENT_ALL_ACCESS}},
                            {});
    if (security.attributes() == nullptr) return UniqueHandle();
    return UniqueHandle(CreateEventExW(security.attributes(), quit_name, CREATE_EVENT_MANUAL_RESET, SYNCHRONIZE));
}

HRESULT quit_every_agent(DWORD timeout_ms) {
    const UniqueHandle quit(OpenEventW(EVENT_MODIFY_STATE, FALSE, quit_name));
    if (!quit.valid()) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(error);
    } else {
        SetEvent(quit.get());
    }
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    std::vector<UniqueHandle> agents = other_agents();
    // At most MAXIMUM_WAIT_OBJECTS at a time; one agent per session is
    // seldom more than a few.
    for (std::size_t first = 0; first < agents.size(); first += MAXIMUM_WAIT_OBJECTS) {
        std::vector<HANDLE> handles;
        for (std::size_t i = first; i < agents.size() && handles.size() < MAXIMUM_WAIT_OBJECTS; ++i)
            handles.push_back(agents[i].get());
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, left);
    }
    return S_OK;
}

} // namespace zelcam_agent

// zelcam-agent.exe: a program without a window in the user's session,
// started at sign-in, that hands the camera's frames to the Media Foundation
// source in Frame Server (frame_pump_win.h). Started through wWinMain
// (-municode) with the runtime's UTF-16 arguments.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agent_command.h"
#include "agent_objects_win.h"
#include "frame_pump_win.h"
#include "virtual_camera_win.h"

namespace {

// How long --quit waits for the agents to end.
constexpr DWORD quit_wait_ms = 10000;

// 0 also when this Windows has no Frame Server cameras (S_FALSE, nothing
// done): the installer carries on with the DirectShow camera.
int exit_status(HRESULT result) { return FAILED(result) ? static_cast<int>(result) : 0; }

int run_agent() {
    DWORD session = 0;
    // Session 0 holds services, not a person: nobody to serve frames for.
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0) return 0;
    const UniqueHandle one_agent = zelcam_agent::take_session_mutex();
    if (!one_agent.valid()) return 0; // this session's agent runs already
    UniqueHandle quit = zelcam_agent::quit_event_to_wait_on();
    // Without the machine's event the agent still runs, ended by log-off.
    if (!quit.valid()) quit = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!quit.valid()) return 0;
    zelcam_agent::serve_session(session, quit.get());
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    try {
        const std::vector<std::wstring> arguments(__wargv + (__argc > 0 ? 1 : 0), __wargv + __argc);
        switch (zelcam_agent::command_of(arguments)) {
        case zelcam_agent::Command::run: return run_agent();
        case zelcam_agent::Command::quit: return zelcam_agent::quit_every_agent(quit_wait_ms);
        case zelcam_agent::Command::add_camera: return exit_status(zelcam_camera::frameserver::add_camera());
        case zelcam_agent::Command::remove_camera: return exit_status(zelcam_camera::frameserver::remove_camera());
        case zelcam_agent::Command::unknown: return E_INVALIDARG;
        }
        return E_INVALIDARG;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

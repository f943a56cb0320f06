// The agent's own named objects: the mutex that keeps one agent per session
// and the machine's quit event that ends every agent.
#pragma once

#include <windows.h>

#include "unique_handle.h"

namespace zelcam_agent {

// "Local\ZelCam.Agent.<layout version>": held by the session's running agent.
// Null when another agent of this session holds it (or it could not be made).
UniqueHandle take_session_mutex();

// "Global\ZelCam.Agent.Quit", manual-reset: made or opened for waiting on it
// (SYNCHRONIZE). Made with a protected DACL: Authenticated Users
// SYNCHRONIZE, SYSTEM and Administrators all, so that any user's agent waits
// on it and only the installer (elevated) or SYSTEM sets it.
UniqueHandle quit_event_to_wait_on();

// --quit: sets the quit event when it is there and waits at most
// `timeout_ms` for every other zelcam-agent.exe of the machine to end.
// S_OK also when none ran; the error of opening the event otherwise (access
// denied to a user who is not an administrator).
HRESULT quit_every_agent(DWORD timeout_ms);

} // namespace zelcam_agent

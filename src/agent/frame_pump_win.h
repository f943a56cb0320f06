// The agent's work for one session: wait, without polling, until the
// session's Media Foundation source asks for frames; then make them with the
// library's frame producer and write one into the channel every 1/30 s,
// until the source asks no more, its heartbeat is over 2 s old (Frame Server
// gone) or the agent is asked to quit. The webcam is open and the model runs
// only in between.
#pragma once

#include <windows.h>

namespace zelcam_agent {

// Returns once `quit` is set (or cannot be waited on).
void serve_session(DWORD session, HANDLE quit);

} // namespace zelcam_agent

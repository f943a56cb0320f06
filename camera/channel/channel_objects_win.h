// The named objects of the frame channel (frame_channel.h) between the
// agent in a user's session and the Media Foundation source in Frame
// Server's session 0: their names, the user they serve, the security
// descriptors that admit exactly that user, SYSTEM and LocalService, and
// the check of a section's owner.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "object_security_win.h"

namespace zelcam_camera::channel {

// "Global\ZelCam.Camera.<layout version>.<session>.<what>" ("Frames": the
// section; "Wake": the agent's event). Global\ because the two ends live in
// different sessions; the session id, because each session has its own
// agent and the source serves one of them.
std::wstring channel_object_name(DWORD session, const wchar_t* what);

// The SID of the user signed in to `session` (WTSQuerySessionInformationW's
// user and domain, looked up with LookupAccountNameW), as SID bytes; empty
// when nobody is signed in there or it cannot be read. wtsapi32 is loaded
// from System32 for the call, so that the library does not import it.
std::vector<std::uint8_t> session_user_sid(DWORD session);

// The access the section's user gets: map it for reading and writing, query
// its size and read its security (for the owner check).
constexpr DWORD section_user_access = SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE | READ_CONTROL;
// LocalService's access to the agent's wake event: wait for it and set it.
constexpr DWORD wake_service_access = SYNCHRONIZE | EVENT_MODIFY_STATE;

// The section's: `user` (the session's) section_user_access, SYSTEM and
// LocalService all; owned by this process's user (LocalService inside Frame
// Server).
std::unique_ptr<sharing::ObjectSecurity> section_security(const std::vector<std::uint8_t>& user);
// The wake event's: this process's user (the agent's) and SYSTEM all,
// LocalService wake_service_access; owned by this process's user.
std::unique_ptr<sharing::ObjectSecurity> wake_security();

// Whether the object's owner is LocalService, SYSTEM or this process's own
// user (GetSecurityInfo). A standard user cannot create a section in
// Global\ at all, so a section owned by anyone else was made by someone the
// agent does not hand frames to (another session's administrator). False
// when the owner cannot be read.
bool owned_by_trusted_party(HANDLE object);

} // namespace zelcam_camera::channel

// The names of the named objects through which the camera instances of one
// logon session and one user find each other, as each kind of process must
// spell them to reach the same objects.
#pragma once

#include <string>

namespace zelcam_camera::sharing {

// Where a process's "Local\" names live.
enum class Host {
    // The session's own namespace (\Sessions\<id>\BaseNamedObjects): every
    // desktop program, and packaged programs that run with full trust.
    desktop,
    // The container's namespace (\Sessions\<id>\AppContainerNamedObjects
    // \<container's SID>), private to it: a sandboxed packaged program or one
    // of its processes. It reaches the session's namespace only as
    // "Session\<id>\", and may open there what a desktop process made and
    // admitted it to, but create nothing.
    app_container,
};

// This process's kind, from its token (TokenIsAppContainer); desktop when
// the token does not tell.
Host this_host();

// The name by which `host` reaches the session's object `what`:
//   desktop:        "Local\ZelCam.Live.<layout version>.<user's SID>.<what>"
//   app_container:  "Session\<session id>\ZelCam.Live.<...same...>.<what>"
// Both name one object, made by a desktop process. The SID keeps it to this
// user, the version to libraries of the same layout (32- and 64-bit alike).
// Empty when the user's SID or the session cannot be read, and then nothing
// is shared.
std::wstring session_object_name(const wchar_t* what, Host host);

} // namespace zelcam_camera::sharing

// Who the virtual camera is to the system: the COM class of its DirectShow
// source filter and the name that hosts show in their camera lists. Both are
// part of every registration ever written, so they never change.
#pragma once

// {40DD8060-EF5F-4E78-82D5-F3A7A7EBA053}
#define ZELCAM_CAMERA_CLSID_TEXT L"{40DD8060-EF5F-4E78-82D5-F3A7A7EBA053}"
#define ZELCAM_CAMERA_CLSID_INIT \
    {0x40dd8060, 0xef5f, 0x4e78, {0x82, 0xd5, 0xf3, 0xa7, 0xa7, 0xeb, 0xa0, 0x53}}

#define ZELCAM_CAMERA_FRIENDLY_NAME L"ZelCam Virtual Camera"

// The camera's Media Foundation source for Frame Server on Windows 11: its
// COM class (the factory answers an IMFActivate) and the name it is created
// with as a Frame Server camera.
// {CADE6612-71FC-4EBE-9139-51AAB16D4C47}
#define ZELCAM_MEDIA_SOURCE_CLSID_TEXT L"{CADE6612-71FC-4EBE-9139-51AAB16D4C47}"
#define ZELCAM_MEDIA_SOURCE_CLSID_INIT \
    {0xcade6612, 0x71fc, 0x4ebe, {0x91, 0x39, 0x51, 0xaa, 0xb1, 0x6d, 0x4c, 0x47}}

// The library's private class that the agent (zelcam-agent.exe) gets through
// DllGetClassObject, never through the registry: the same frames as the
// DirectShow camera's, in the format the Frame Server source asks for.
// {90961DB8-D031-4E2F-9E1F-AB67086B5CAB}
#define ZELCAM_FRAME_PRODUCER_CLSID_INIT \
    {0x90961db8, 0xd031, 0x4e2f, {0x9e, 0x1f, 0xab, 0x67, 0x08, 0x6b, 0x5c, 0xab}}

// Who the virtual camera is to the system: the COM class of its DirectShow
// source filter and the name that hosts show in their camera lists. Both are
// part of every registration ever written, so they never change.
#pragma once

// {40DD8060-EF5F-4E78-82D5-F3A7A7EBA053}
#define ZELCAM_CAMERA_CLSID_TEXT L"{40DD8060-EF5F-4E78-82D5-F3A7A7EBA053}"
#define ZELCAM_CAMERA_CLSID_INIT \
    {0x40dd8060, 0xef5f, 0x4e78, {0x82, 0xd5, 0xf3, 0xa7, 0xa7, 0xeb, 0xa0, 0x53}}

#define ZELCAM_CAMERA_FRIENDLY_NAME L"ZelCam Virtual Camera"

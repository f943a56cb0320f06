// The system's video input devices, as hosts find them: the system device
// enumerator's video input category, our own camera among them while it is
// registered where this process's COM sees it.
#pragma once

#include <objidl.h>

#include <string>
#include <vector>

#include "com_ptr.h"

namespace zelcam_camera {

struct VideoInputDevice {
    std::wstring name;         // friendly name; empty when the device has none
    std::wstring display_name; // its moniker's display name: who the device is, across processes
    bool ours = false;         // its class (CLSID in its properties) is our own camera's
};

// The devices in the enumerator's order, so that positions are the
// enumerator's; empty when there is none or the enumerator cannot be used.
// COM is set up for the call and left on the calling thread as it was found.
std::vector<VideoInputDevice> video_input_devices();

// The devices' friendly names, as video_input_devices() lists them.
std::vector<std::wstring> video_input_device_names();

// The device whose moniker's display name is `display_name`, bound to
// nothing yet; empty when no device of the category has it. The calling
// thread must have COM.
ComPtr<IMoniker> find_video_input_device(const std::wstring& display_name);

// Whether the properties of `device` name our own camera's class.
bool is_our_camera(IMoniker& device);

} // namespace zelcam_camera

// The system's video input devices, as hosts find them: the system device
// enumerator's video input category, our own camera among them while it is
// registered where this process's COM sees it.
#pragma once

#include <string>
#include <vector>

namespace zelcam_camera {

// The devices' friendly names in the enumerator's order; a device without
// one has an empty name, so that positions stay the enumerator's. Empty when
// there is none or the enumerator cannot be used. COM is set up for the call
// and left on the calling thread as it was found.
std::vector<std::wstring> video_input_device_names();

} // namespace zelcam_camera

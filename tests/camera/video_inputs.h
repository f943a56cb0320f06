// The DirectShow video input devices as DirectShow programs list them: the
// friendly names, in the order the system device enumerator gives them.
#pragma once

#include <string>
#include <vector>

namespace camera_tests {

// Needs COM initialised on the calling thread; empty when the enumerator
// cannot be made.
std::vector<std::wstring> video_input_names();

} // namespace camera_tests

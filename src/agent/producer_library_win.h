// The camera library beside the agent (zelcam.dll in the agent's own folder,
// loaded by its full path, never through the search path) and its private
// frame producer (camera/producer/frame_producer.h).
#pragma once

#include <windows.h>

#include "com_ptr.h"
#include "frame_producer.h"

namespace zelcam_agent {

class ProducerLibrary {
public:
    ProducerLibrary() = default;
    ProducerLibrary(const ProducerLibrary&) = delete;
    ProducerLibrary& operator=(const ProducerLibrary&) = delete;

    // A new producer; loads the library on the first call. Empty when the
    // library or its class cannot be had.
    ComPtr<zelcam_camera::IFrameProducer> make_producer();

private:
    // Never freed: a frame source's worker may outlive its producer for a
    // while (it holds its own reference to the library, see module_handle.h),
    // and the agent lives as long as the session.
    HMODULE library_ = nullptr;
};

} // namespace zelcam_agent

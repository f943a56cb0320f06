/*
 * Maps the graph's state changes onto the one capture pin: Stop and Pause end delivery, and only
 * Run leads to it. Stop and Pause hold control() across both the pin call and set_state, so no
 * other holder of that lock sees the pin and the recorded state disagree.
 */
#include "source_filter.h"

#include "camera_identity.h"
#include "capture_filter.h"


namespace zelcam_camera {

namespace {

class SourceFilter final : public CaptureFilter {
public:
    SourceFilter() : CaptureFilter(source_filter_clsid()) {}

    // IMediaFilter
    STDMETHODIMP Stop() override {
        std::lock_guard<std::recursive_mutex> lock(control());
        pin().stop_streaming(State_Stopped);
        set_state(State_Stopped);
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        std::lock_guard<std::recursive_mutex> lock(control());
        // A live source has nothing to show while paused: delivery ends.
        pin().stop_streaming(State_Paused);
        set_state(State_Paused);
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME start) override {
        std::lock_guard<std::recursive_mutex> lock(control());
        // A second Run while running succeeds but ignores its `start`, so the time base already in
        // use stays.
        if (state() == State_Running) return S_OK;
        return start_running(start);
    }

private:
    // Private, so code outside cannot put a filter on the stack or delete it through this type.
    ~SourceFilter() override = default;
};

} // namespace

const CLSID& source_filter_clsid() {
    static const CLSID camera = ZELCAM_CAMERA_CLSID_INIT;
    return camera;
}

HRESULT create_source_filter(REFIID iid, void** out) {
    return create_object<SourceFilter>(iid, out);
}

} // namespace zelcam_camera

// The test device's filter: one capture pin (the camera's), stopped, paused
// and running as the graph says, with frames only while running. Unlike the
// camera it can refuse to leave Stopped (Mode "fail"), as a webcam that
// another program holds, and it counts its instances, starts and streams
// (test_source_control.h).
#include "source_filter.h"

#include "capture_filter.h"
#include "source_frames.h"
#include "test_source_control.h"


namespace zelcam_camera {

namespace {

class TestSourceFilter final : public CaptureFilter {
public:
    TestSourceFilter() : CaptureFilter(source_filter_clsid()) { test_source::counters().add_alive(1); }

    STDMETHODIMP Stop() override {
        std::lock_guard<std::recursive_mutex> lock(control());
        leave_running(State_Stopped);
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        std::lock_guard<std::recursive_mutex> lock(control());
        if (state() == State_Stopped) {
            const HRESULT opened = open_device();
            if (FAILED(opened)) return opened;
        }
        leave_running(State_Paused);
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME start) override {
        std::lock_guard<std::recursive_mutex> lock(control());
        if (state() == State_Running) return S_OK;
        if (state() == State_Stopped) {
            const HRESULT opened = open_device();
            if (FAILED(opened)) return opened;
        }
        const HRESULT result = start_running(start);
        if (FAILED(result)) return result;
        test_source::counters().add_streaming(1);
        return S_OK;
    }

private:
    ~TestSourceFilter() override {
        std::lock_guard<std::recursive_mutex> lock(control());
        leave_running(State_Stopped);
        test_source::counters().add_alive(-1);
    }

    // What a webcam does when it leaves Stopped: takes the device, which
    // another program may hold. Counted either way.
    static HRESULT open_device() {
        test_source::counters().add_run();
        return test_source::read_settings().mode == test_source::Mode::fail ? HRESULT_FROM_WIN32(ERROR_BUSY) : S_OK;
    }

    // Ends the stream (a stalled one included) and counts it ended.
    void leave_running(FILTER_STATE next) {
        const bool was_running = state() == State_Running;
        test_source::release_stalls();
        pin().stop_streaming();
        set_state(next);
        if (was_running) test_source::counters().add_streaming(-1);
    }
};

} // namespace

const CLSID& source_filter_clsid() { return test_source::clsid; }

HRESULT create_source_filter(REFIID iid, void** out) {
    return create_object<TestSourceFilter>(iid, out);
}

} // namespace zelcam_camera

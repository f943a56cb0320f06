// The test device's filter: one capture pin (the camera's), stopped, paused
// and running as the graph says, with frames only while running. Unlike the
// camera it can refuse to leave Stopped (Mode "fail"), as a webcam that
// another program holds, or refuse a second stream while one holds it (Mode
// "single"), it can report its device unplugged or failed
// while it runs (Mode "lost", "abort"), and it counts its instances, starts
// and streams (test_source_control.h).
#include "source_filter.h"

#include "capture_filter.h"
#include "com_ptr.h"
#include "source_frames.h"
#include "test_source_control.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace zelcam_camera {

namespace {

class TestSourceFilter;

// The filters of this process that run, for report_failure. Each takes
// itself out before its stream ends; the lock is held around a report, so
// that no filter leaves the list while its graph is told.
std::mutex running_lock;
std::vector<TestSourceFilter*>& running_filters() {
    static auto* const kept = new std::vector<TestSourceFilter*>; // used until the process ends
    return *kept;
}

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
        {
            std::lock_guard<std::mutex> running(running_lock);
            reported_ = false;
            running_filters().push_back(this);
        }
        const HRESULT result = start_running(start);
        if (FAILED(result)) {
            leave_list();
            return result;
        }
        test_source::counters().add_streaming(1);
        return S_OK;
    }

    // Tells the graph once per stream; the caller holds running_lock.
    void report(test_source::Mode mode) {
        if (reported_) return;
        reported_ = true;
        IFilterGraph* graph = joined_graph();
        ComPtr<IMediaEventSink> sink;
        if (graph == nullptr || FAILED(graph->QueryInterface(IID_IMediaEventSink, sink.put_void()))) return;
        auto* self = static_cast<IUnknown*>(static_cast<IBaseFilter*>(this));
        const HRESULT told = mode == test_source::Mode::lost
                                 ? sink->Notify(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(self), 0)
                                 : sink->Notify(EC_ERRORABORT, test_source::abort_result, 0);
        if (SUCCEEDED(told)) test_source::counters().add_failure();
    }

private:
    ~TestSourceFilter() override {
        std::lock_guard<std::recursive_mutex> lock(control());
        leave_running(State_Stopped);
        test_source::counters().add_alive(-1);
    }

    // What a webcam does when it leaves Stopped: takes the device, which
    // another program may hold. Counted either way.
    HRESULT open_device() {
        test_source::counters().add_run();
        const test_source::Mode mode = test_source::read_settings(test_source::this_device()).mode;
        if (mode == test_source::Mode::fail) return HRESULT_FROM_WIN32(ERROR_BUSY);
        if (mode != test_source::Mode::single) return S_OK;
        if (!test_source::counters().take_device(true)) return HRESULT_FROM_WIN32(ERROR_BUSY);
        holds_device_ = true;
        return S_OK;
    }

    // Ends the stream (a stalled one included) and counts it ended.
    void leave_running(FILTER_STATE next) {
        const bool was_running = state() == State_Running;
        leave_list();
        test_source::release_stalls();
        pin().stop_streaming(next);
        set_state(next);
        if (was_running) test_source::counters().add_streaming(-1);
        if (next == State_Stopped && holds_device_) {
            holds_device_ = false;
            test_source::counters().release_device();
        }
    }

    void leave_list() {
        std::lock_guard<std::mutex> running(running_lock);
        auto& filters = running_filters();
        filters.erase(std::remove(filters.begin(), filters.end(), this), filters.end());
    }

    bool reported_ = false; // guarded by running_lock
    bool holds_device_ = false; // under control()
};

} // namespace

} // namespace zelcam_camera

void test_source::report_failure(Mode mode) {
    std::lock_guard<std::mutex> running(zelcam_camera::running_lock);
    for (auto* filter : zelcam_camera::running_filters()) filter->report(mode);
}

namespace zelcam_camera {

const CLSID& source_filter_clsid() { return test_source::this_device().clsid; }

HRESULT create_source_filter(REFIID iid, void** out) {
    return create_object<TestSourceFilter>(iid, out);
}

} // namespace zelcam_camera

// The test device's filter: one capture pin (the camera's), stopped, paused
// and running as the graph says, with frames only while running. Unlike the
// camera it can refuse to leave Stopped (Mode "fail"), as a webcam that
// another program holds, and it counts its instances, starts and streams
// (test_source_control.h).
#include "source_filter.h"

#include "com_enum.h"
#include "com_ptr.h"
#include "module.h"
#include "output_pin.h"
#include "source_frames.h"
#include "test_source_control.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>

namespace zelcam_camera {

namespace {

class TestSourceFilter final : public IBaseFilter, public IAMFilterMiscFlags, private PinOwner {
public:
    TestSourceFilter() : pin_(*this) { test_source::counters().add_alive(1); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IMediaFilter) ||
            IsEqualIID(iid, IID_IBaseFilter)) {
            *out = static_cast<IBaseFilter*>(this);
        } else if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) {
            *out = static_cast<IAMFilterMiscFlags*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --references_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
        if (clsid == nullptr) return E_POINTER;
        *clsid = test_source::clsid;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        std::lock_guard<std::recursive_mutex> control(control_);
        leave_running(State_Stopped);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        std::lock_guard<std::recursive_mutex> control(control_);
        if (state() == State_Stopped) {
            const HRESULT opened = open_device();
            if (FAILED(opened)) return opened;
        }
        leave_running(State_Paused);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override {
        std::lock_guard<std::recursive_mutex> control(control_);
        if (state() == State_Running) return S_OK;
        if (state() == State_Stopped) {
            const HRESULT opened = open_device();
            if (FAILED(opened)) return opened;
        }
        set_state(State_Paused);
        ComPtr<IReferenceClock> clock;
        {
            std::lock_guard<std::mutex> lock(data_);
            clock = clock_;
        }
        const HRESULT result = pin_.start_streaming(clock.get(), start);
        if (FAILED(result)) return result;
        set_state(State_Running);
        test_source::counters().add_streaming(1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state_out) override {
        if (state_out == nullptr) return E_POINTER;
        *state_out = state();
        return *state_out == State_Paused ? VFW_S_CANT_CUE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override {
        std::lock_guard<std::recursive_mutex> control(control_);
        std::lock_guard<std::mutex> lock(data_);
        clock_ = ComPtr<IReferenceClock>::share(clock);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
        if (clock == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(data_);
        *clock = ComPtr<IReferenceClock>(clock_).detach();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override {
        try {
            return PinEnumerator::create(static_cast<IBaseFilter*>(this), {ComPtr<IPin>::share(&pin_)}, pins);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override {
        if (id == nullptr || pin == nullptr) return E_POINTER;
        if (std::wcscmp(id, CapturePin::name) != 0) {
            *pin = nullptr;
            return VFW_E_NOT_FOUND;
        }
        *pin = &pin_;
        pin_.AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
        if (info == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(data_);
        wcsncpy(info->achName, name_.c_str(), MAX_FILTER_NAME - 1);
        info->achName[MAX_FILTER_NAME - 1] = L'\0';
        info->pGraph = graph_;
        if (graph_ != nullptr) graph_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        std::lock_guard<std::recursive_mutex> control(control_);
        std::lock_guard<std::mutex> lock(data_);
        try {
            name_ = name != nullptr ? name : L"";
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        graph_ = graph; // the graph owns its filters: no reference back
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

private:
    ~TestSourceFilter() {
        std::lock_guard<std::recursive_mutex> control(control_);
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
        pin_.stop_streaming();
        set_state(next);
        if (was_running) test_source::counters().add_streaming(-1);
    }

    IBaseFilter* filter() override { return this; }
    bool stopped() override { return state() == State_Stopped; }
    IFilterGraph* graph() override {
        std::lock_guard<std::mutex> lock(data_);
        return graph_;
    }
    std::recursive_mutex& control() override { return control_; }

    FILTER_STATE state() {
        std::lock_guard<std::mutex> lock(data_);
        return state_;
    }
    void set_state(FILTER_STATE state) {
        std::lock_guard<std::mutex> lock(data_);
        state_ = state;
    }

    ObjectCount count_;
    std::atomic<long> references_{1};
    std::recursive_mutex control_; // Stop, Pause, Run, connections and formats
    std::mutex data_;              // guards what follows; taken after control_
    FILTER_STATE state_ = State_Stopped;
    ComPtr<IReferenceClock> clock_;
    IFilterGraph* graph_ = nullptr;
    std::wstring name_;
    CapturePin pin_;
};

} // namespace

HRESULT create_source_filter(REFIID iid, void** out) {
    auto* filter = new (std::nothrow) TestSourceFilter;
    if (filter == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = filter->QueryInterface(iid, out);
    filter->Release();
    return result;
}

} // namespace zelcam_camera

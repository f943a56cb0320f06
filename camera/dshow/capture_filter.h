// A live video capture source with one output pin (output_pin.h): what the
// camera's filter and any other source built on its pin share. The filter
// that derives from it says what Stop, Pause and Run do; start_running and
// the state helpers do the common part under control().
// Header only: the test device's filter derives from it too.
#pragma once

#include "module.h"
#include "one_pin_filter.h"
#include "output_pin.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <atomic>
#include <mutex>

namespace zelcam_camera {

// ObjectCount comes first, so that it is released after everything else.
class CaptureFilter : private ObjectCount, public OnePinFilter, public IAMFilterMiscFlags, private PinOwner {
public:
    // IUnknown, for both bases.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return OnePinFilter::QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return OnePinFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return OnePinFilter::Release(); }

    // IMediaFilter. A live source cannot cue: paused, it has nothing to show.
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state_out) override {
        if (state_out == nullptr) return E_POINTER;
        *state_out = state();
        return *state_out == State_Paused ? VFW_S_CANT_CUE : S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
        std::lock_guard<std::recursive_mutex> control(control_);
        return OnePinFilter::SetSyncSource(clock);
    }

    // IBaseFilter
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        std::lock_guard<std::recursive_mutex> control(control_);
        return OnePinFilter::JoinFilterGraph(graph, name);
    }

    // IAMFilterMiscFlags
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

protected:
    explicit CaptureFilter(const CLSID& clsid) : OnePinFilter(clsid, pin_, CapturePin::name), pin_(*this) {}
    ~CaptureFilter() override = default;

    // From Stopped or Paused to Running: streams from `start` against the
    // clock set. The caller holds control().
    HRESULT start_running(REFERENCE_TIME start) {
        set_state(State_Paused);
        const HRESULT result = pin_.start_streaming(clock().get(), start);
        if (FAILED(result)) return result;
        set_state(State_Running);
        return S_OK;
    }

    FILTER_STATE state() const { return state_; }
    void set_state(FILTER_STATE state) { state_ = state; }

    CapturePin& pin() { return pin_; }
    std::recursive_mutex& control() override { return control_; }

private:
    void* other_interface(REFIID iid) override {
        return IsEqualIID(iid, IID_IAMFilterMiscFlags) ? static_cast<IAMFilterMiscFlags*>(this) : nullptr;
    }

    IBaseFilter* filter() override { return this; }
    bool stopped() override { return state() == State_Stopped; }
    IFilterGraph* graph() override { return joined_graph(); }

    std::recursive_mutex control_; // Stop, Pause, Run, connections and formats
    std::atomic<FILTER_STATE> state_{State_Stopped};
    CapturePin pin_;
};

} // namespace zelcam_camera

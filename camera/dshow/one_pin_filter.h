// What every DirectShow filter of ours with a single pin answers the same
// way: IUnknown (the reference count of the filter and of its pin, which
// counts on it), IPersist, the clock of IMediaFilter, and IBaseFilter's
// pins, name, graph and vendor. A filter derives from it and adds its
// states (Stop, Pause, Run, GetState) and anything else it differs in.
// Header only: test filters outside the library use it too.
#pragma once

#include "com_enum.h"
#include "com_ptr.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>

namespace zelcam_camera {

class OnePinFilter : public IBaseFilter {
public:
    // IUnknown. The object is made with one reference, the caller's.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IMediaFilter) ||
            IsEqualIID(iid, IID_IBaseFilter)) {
            *out = static_cast<IBaseFilter*>(this);
        } else {
            *out = other_interface(iid);
            if (*out == nullptr) return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // IPersist
    STDMETHODIMP GetClassID(CLSID* clsid) override {
        if (clsid == nullptr) return E_POINTER;
        *clsid = clsid_;
        return S_OK;
    }

    // IMediaFilter: the clock is kept for the filter (clock()).
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
        std::lock_guard<std::mutex> lock(info_);
        clock_ = ComPtr<IReferenceClock>::share(clock);
        return S_OK;
    }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
        if (clock == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(info_);
        *clock = ComPtr<IReferenceClock>(clock_).detach();
        return S_OK;
    }

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** pins) override {
        try {
            return PinEnumerator::create(static_cast<IBaseFilter*>(this), {ComPtr<IPin>::share(&pin_)}, pins);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override {
        if (id == nullptr || pin == nullptr) return E_POINTER;
        if (std::wcscmp(id, pin_name_) != 0) {
            *pin = nullptr;
            return VFW_E_NOT_FOUND;
        }
        *pin = ComPtr<IPin>::share(&pin_).detach();
        return S_OK;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
        if (info == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(info_);
        wcsncpy(info->achName, name_.c_str(), MAX_FILTER_NAME - 1);
        info->achName[MAX_FILTER_NAME - 1] = L'\0';
        info->pGraph = ComPtr<IFilterGraph>::share(graph_).detach();
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        std::lock_guard<std::mutex> lock(info_);
        try {
            name_ = name != nullptr ? name : L"";
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // The graph owns its filters; a reference back would keep both alive.
        graph_ = graph;
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

protected:
    // `pin` is a member of the derived filter that counts its references on
    // it, named `pin_name` (a literal or static: it is not copied).
    OnePinFilter(const CLSID& clsid, IPin& pin, const wchar_t* pin_name)
        : clsid_(clsid), pin_(pin), pin_name_(pin_name) {}
    OnePinFilter(const OnePinFilter&) = delete;
    OnePinFilter& operator=(const OnePinFilter&) = delete;
    virtual ~OnePinFilter() = default;

    // The interface beyond IBaseFilter's that `iid` names, without a new
    // reference; null when the filter has none.
    virtual void* other_interface(REFIID) { return nullptr; }

    // The clock set last (may be null), with a reference for the caller.
    ComPtr<IReferenceClock> clock() {
        std::lock_guard<std::mutex> lock(info_);
        return clock_;
    }
    // The graph joined, without a reference; may be null.
    IFilterGraph* joined_graph() {
        std::lock_guard<std::mutex> lock(info_);
        return graph_;
    }

private:
    std::atomic<ULONG> references_{1};
    const CLSID clsid_;
    IPin& pin_;
    const wchar_t* const pin_name_;
    std::mutex info_; // guards what follows; taken after any lock of the derived filter
    ComPtr<IReferenceClock> clock_;
    IFilterGraph* graph_ = nullptr;
    std::wstring name_;
};

} // namespace zelcam_camera

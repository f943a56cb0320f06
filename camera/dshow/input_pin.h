// What every input pin of ours (IPin and IMemInputPin) answers the same way:
// IUnknown, counted on the filter it lives in, so that a reference to the
// pin keeps the whole filter alive; the connection as it stands (peer and
// media type); its name, direction and filter; Receive for several samples.
// A pin derives from it and adds how it connects, what it takes, its
// allocator and its Receive.
// Header only: test filters outside the library use it too.
#pragma once

#include "com_ptr.h"
#include "media_type.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <cstring>
#include <cwchar>
#include <mutex>

namespace zelcam_camera {

class InputPinBase : public IPin, public IMemInputPin {
public:
    InputPinBase(const InputPinBase&) = delete;
    InputPinBase& operator=(const InputPinBase&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
            *out = static_cast<IPin*>(this);
        } else if (IsEqualIID(iid, IID_IMemInputPin)) {
            *out = static_cast<IMemInputPin*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return filter_.AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return filter_.Release(); }

    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ConnectedTo(IPin** pin) override {
        if (pin == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(connection_);
        *pin = ComPtr<IPin>(peer_).detach();
        return *pin != nullptr ? S_OK : VFW_E_NOT_CONNECTED;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override {
        if (type == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(connection_);
        if (!peer_) {
            std::memset(type, 0, sizeof *type);
            return VFW_E_NOT_CONNECTED;
        }
        return copy_media_type(*type, type_) ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
        if (info == nullptr) return E_POINTER;
        info->pFilter = ComPtr<IBaseFilter>::share(&filter_).detach();
        info->dir = PINDIR_INPUT;
        wcsncpy(info->achName, name_, MAX_PIN_NAME - 1);
        info->achName[MAX_PIN_NAME - 1] = L'\0';
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
        if (direction == nullptr) return E_POINTER;
        *direction = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR* id) override {
        if (id == nullptr) return E_POINTER;
        const std::size_t bytes = (std::wcslen(name_) + 1) * sizeof(wchar_t);
        *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (*id == nullptr) return E_OUTOFMEMORY;
        std::memcpy(*id, name_, bytes);
        return S_OK;
    }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    // One Receive a sample, in order, up to the first that is not S_OK.
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override {
        if (samples == nullptr || processed == nullptr) return E_POINTER;
        *processed = 0;
        HRESULT result = S_OK;
        while (*processed < count && (result = Receive(samples[*processed])) == S_OK) ++*processed;
        return result;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

protected:
    // `filter` holds the pin as a member; `name` is a literal or static (it
    // is not copied).
    InputPinBase(IBaseFilter& filter, const wchar_t* name) : filter_(filter), name_(name) {}
    ~InputPinBase() { free_media_type(type_); }

    // Makes `peer` and a copy of `type` the connection; false, and nothing
    // changed, when memory ran out. The caller holds connection_.
    bool keep_connection(IPin* peer, const AM_MEDIA_TYPE& type) {
        AM_MEDIA_TYPE copy{};
        if (!copy_media_type(copy, type)) return false;
        free_media_type(type_);
        type_ = copy;
        peer_ = ComPtr<IPin>::share(peer);
        return true;
    }
    // Ends the connection. The caller holds connection_.
    void drop_connection() {
        peer_.reset();
        free_media_type(type_);
    }

    std::mutex connection_; // guards peer_, type_ and what the derived pin keeps of the connection
    ComPtr<IPin> peer_;     // null while not connected
    AM_MEDIA_TYPE type_{};  // the connection's media type, while connected

private:
    IBaseFilter& filter_;
    const wchar_t* const name_;
};

} // namespace zelcam_camera

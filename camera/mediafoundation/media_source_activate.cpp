#include "media_source_activate.h"

#include "com_entry.h"
#include "com_ptr.h"
#include "media_source.h"
#include "module.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <atomic>
#include <mutex>
#include <new>

namespace zelcam_camera::mediafoundation {

namespace {

class MediaSourceActivate final : public IMFActivate {
public:
    HRESULT initialise() { return MFCreateAttributes(attributes_.put(), 4); }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFAttributes) || IsEqualIID(iid, IID_IMFActivate)) {
            *out = static_cast<IMFActivate*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --references_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IMFActivate
    HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** out) override {
        return com_entry([&]() -> HRESULT {
            if (out == nullptr) return E_POINTER;
            *out = nullptr;
            std::lock_guard<std::mutex> lock(gate_);
            if (!source_) {
                const HRESULT made = create_media_source(IID_IMFMediaSource, source_.put_void());
                if (FAILED(made)) return made;
            }
            return source_->QueryInterface(iid, out);
        });
    }
    HRESULT STDMETHODCALLTYPE ShutdownObject() override {
        return com_entry([&]() -> HRESULT {
            ComPtr<IMFMediaSource> source;
            {
                std::lock_guard<std::mutex> lock(gate_);
                source = std::move(source_);
            }
            if (source) source->Shutdown();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE DetachObject() override {
        return com_entry([&]() -> HRESULT {
            std::lock_guard<std::mutex> lock(gate_);
            source_.reset();
            return S_OK;
        });
    }

    // IMFAttributes: Media Foundation's own store.
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override {
        return attributes_->GetItem(key, value);
    }
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
        return attributes_->GetItemType(key, type);
    }
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value, WINBOOL* result) override {
        return attributes_->CompareItem(key, value, result);
    }
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match, WINBOOL* result) override {
        return attributes_->Compare(theirs, match, result);
    }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override {
        return attributes_->GetUINT32(key, value);
    }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override {
        return attributes_->GetUINT64(key, value);
    }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override {
        return attributes_->GetDouble(key, value);
    }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override { return attributes_->GetGUID(key, value); }
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override {
        return attributes_->GetStringLength(key, length);
    }
    HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override {
        return attributes_->GetString(key, value, size, length);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override {
        return attributes_->GetAllocatedString(key, value, length);
    }
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override {
        return attributes_->GetBlobSize(key, size);
    }
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) override {
        return attributes_->GetBlob(key, buffer, size, written);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
        return attributes_->GetAllocatedBlob(key, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID iid, LPVOID* out) override {
        return attributes_->GetUnknown(key, iid, out);
    }
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) override {
        return attributes_->SetItem(key, value);
    }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override { return attributes_->DeleteItem(key); }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return attributes_->DeleteAllItems(); }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
        return attributes_->SetUINT32(key, value);
    }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
        return attributes_->SetUINT64(key, value);
    }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override {
        return attributes_->SetDouble(key, value);
    }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override { return attributes_->SetGUID(key, value); }
    HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override {
        return attributes_->SetString(key, value);
    }
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
        return attributes_->SetBlob(key, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) override {
        return attributes_->SetUnknown(key, value);
    }
    HRESULT STDMETHODCALLTYPE LockStore() override { return attributes_->LockStore(); }
    HRESULT STDMETHODCALLTYPE UnlockStore() override { return attributes_->UnlockStore(); }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override { return attributes_->GetCount(count); }
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
        return attributes_->GetItemByIndex(index, key, value);
    }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override {
        return attributes_->CopyAllItems(destination);
    }

private:
    ~MediaSourceActivate() = default;

    ObjectCount count_;
    std::atomic<long> references_{1};
    ComPtr<IMFAttributes> attributes_;
    std::mutex gate_; // guards source_
    ComPtr<IMFMediaSource> source_;
};

} // namespace

HRESULT create_media_source_activate(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return com_entry([&]() -> HRESULT {
        ComPtr<MediaSourceActivate> made(new (std::nothrow) MediaSourceActivate);
        if (!made) return E_OUTOFMEMORY;
        const HRESULT result = made->initialise();
        if (FAILED(result)) return result;
        return made->QueryInterface(iid, out);
    });
}

} // namespace zelcam_camera::mediafoundation

#include "class_factory.h"

#include "module.h"
#include "source_filter.h"

#include <atomic>
#include <new>

namespace zelcam_camera {

namespace {

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(ObjectMaker make) : make_(make) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local, because the object may be gone by the return.
        const long left = --references_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return make_(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            server_locked();
        } else {
            server_unlocked();
        }
        return S_OK;
    }

private:
    ObjectCount count_;
    std::atomic<long> references_{1};
    const ObjectMaker make_;
};

} // namespace

HRESULT create_class_factory(REFIID iid, void** out) { return create_class_factory(create_source_filter, iid, out); }

HRESULT create_class_factory(ObjectMaker make, REFIID iid, void** out) {
    auto* made = new (std::nothrow) ClassFactory(make);
    if (made == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = made->QueryInterface(iid, out);
    made->Release();
    return result;
}

} // namespace zelcam_camera

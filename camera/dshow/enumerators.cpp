/*
 * Lets a caller walk a single pin or a list of frame formats through the standard COM enumerator
 * interfaces. The Enumerator template does the reference counting and keeps the position; the
 * derived class supplies count, make, discard and copy, which the template reaches through self()
 * without virtual calls. Next asks make for each item, and what it hands out belongs to the
 * caller.
 */
#include "enumerators.h"

#include "com_ptr.h"
#include "media_type.h"
#include "media_types.h"
#include "module.h"

#include <atomic>
#include <new>
#include <utility>

namespace zelcam_camera {

using zelcam::picture::FrameFormat;

namespace {

// The IUnknown part and the position of an enumerator over `count()` items.
template <typename Interface, typename Item, typename Derived>
class Enumerator : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --references_;
        if (left == 0) delete static_cast<Derived*>(this);
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG wanted, Item* items, ULONG* fetched) override {
        if (items == nullptr) return E_POINTER;
        // Without `fetched` a caller could not tell how many items it got, so null is accepted
        // only when exactly one is wanted.
        if (fetched == nullptr && wanted != 1) return E_INVALIDARG;
        ULONG given = 0;
        while (given < wanted && position_ < self().count()) {
            Item item{};
            if (!self().make(position_, item)) {
                // The caller is told it got nothing and will not free these items, so they are
                // given back here.
                for (ULONG i = 0; i < given; ++i) self().discard(items[i]);
                if (fetched != nullptr) *fetched = 0;
                return E_OUTOFMEMORY;
            }
            items[given++] = item;
            ++position_;
        }
        if (fetched != nullptr) *fetched = given;
        // Fewer than wanted is S_FALSE, not an error: with 5 items and position 3, Next(4) gives 2
        // and leaves the position at 5.
        return given == wanted ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG skipped) override {
        // position_ never passes count(), so this cannot wrap. With 3 items and position 1, left
        // is 2: Skip(2) ends at 3 with S_OK, Skip(5) ends there too but with S_FALSE.
        const std::size_t left = self().count() - position_;
        if (skipped > left) {
            position_ = self().count();
            return S_FALSE;
        }
        position_ += skipped;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Interface** out) override {
        if (out == nullptr) return E_POINTER;
        Derived* copy = self().copy();
        *out = copy;
        if (copy == nullptr) return E_OUTOFMEMORY;
        // A new copy starts at 0, so the position is carried over. The copy's initial reference
        // becomes the caller's.
        copy->position_ = position_;
        return S_OK;
    }

protected:
    virtual ~Enumerator() = default;

private:
    Derived& self() { return *static_cast<Derived*>(this); }

    ObjectCount count_;
    std::atomic<long> references_{1};
    std::size_t position_ = 0;
};

class PinEnumerator final : public Enumerator<IEnumPins, IPin*, PinEnumerator> {
public:
    explicit PinEnumerator(IPin* pin) : pin_(ComPtr<IPin>::share(pin)) {}

    std::size_t count() const { return 1; }
    bool make(std::size_t, IPin*& item) {
        item = pin_.get();
        // The caller's own reference, apart from the one pin_ holds.
        item->AddRef();
        return true;
    }
    void discard(IPin* item) { item->Release(); }
    PinEnumerator* copy() { return new (std::nothrow) PinEnumerator(pin_.get()); }

private:
    ComPtr<IPin> pin_;
};

class MediaTypeEnumerator final : public Enumerator<IEnumMediaTypes, AM_MEDIA_TYPE*, MediaTypeEnumerator> {
public:
    explicit MediaTypeEnumerator(std::vector<FrameFormat> formats) : formats_(std::move(formats)) {}

    std::size_t count() const { return formats_.size(); }
    bool make(std::size_t index, AM_MEDIA_TYPE*& item) {
        auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (type == nullptr) return false;
        if (!make_media_type(formats_[index], *type)) {
            // Nobody else has seen this block yet, so it is freed here before Next reports the
            // failure.
            CoTaskMemFree(type);
            return false;
        }
        item = type;
        return true;
    }
    void discard(AM_MEDIA_TYPE* item) { delete_media_type(item); }
    MediaTypeEnumerator* copy() {
        try {
            // The nothrow form covers only the object itself; copying the vector can still throw,
            // and no exception may leave a COM method.
            return new (std::nothrow) MediaTypeEnumerator(formats_);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

private:
    std::vector<FrameFormat> formats_;
};

} // namespace

IEnumPins* new_pin_enumerator(IPin* pin) { return new (std::nothrow) PinEnumerator(pin); }

IEnumMediaTypes* new_media_type_enumerator(std::vector<FrameFormat> formats) {
    return new (std::nothrow) MediaTypeEnumerator(std::move(formats));
}

} // namespace zelcam_camera

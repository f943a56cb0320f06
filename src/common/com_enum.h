// A COM enumerator over a fixed list, as DirectShow's IEnumPins and
// IEnumMediaTypes are: Next, Skip, Reset and Clone over items captured when
// it was made. Clones share the list and copy the position.
//
// The enumerator holds a reference to its owner (the filter or pin that made
// it), so the owner, and with it the module that holds its code, outlives
// every enumerator handed out.
#pragma once

#define STRSAFE_NO_DEPRECATE
#include <strmif.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "com_ptr.h"
#include "media_type.h"

// Policy: what the enumerator stores and how Next hands one item out.
//   using Item = ...;                         stored, one per entry
//   using Out = ...;                          what Next writes (IPin*, AM_MEDIA_TYPE*)
//   static bool hand_out(const Item&, Out&);  a new reference or copy; false when memory ran out
//   static void take_back(Out);               undoes hand_out (when a later item fails)
template <typename Interface, typename Policy>
class ListEnumerator final : public Interface {
public:
    using Item = typename Policy::Item;
    using Out = typename Policy::Out;
    using List = std::vector<Item>;

    // A new enumerator over `items`, returned with one reference in `*out`.
    static HRESULT create(IUnknown* owner, List items, Interface** out) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        std::shared_ptr<const List> shared;
        try {
            shared = std::make_shared<const List>(std::move(items));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        auto* made = new (std::nothrow) ListEnumerator(owner, std::move(shared), 0);
        if (made == nullptr) return E_OUTOFMEMORY;
        *out = made;
        return S_OK;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == __uuidof(Interface)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP Next(ULONG count, Out* out, ULONG* fetched) override {
        if (out == nullptr) return E_POINTER;
        if (count != 1 && fetched == nullptr) return E_INVALIDARG;
        ULONG given = 0;
        while (given < count && position_ < items_->size()) {
            if (!Policy::hand_out((*items_)[position_], out[given])) {
                while (given > 0) Policy::take_back(out[--given]);
                if (fetched != nullptr) *fetched = 0;
                return E_OUTOFMEMORY;
            }
            ++given;
            ++position_;
        }
        if (fetched != nullptr) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        const std::size_t left = items_->size() - position_;
        if (count > left) {
            position_ = items_->size();
            return S_FALSE;
        }
        position_ += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Interface** out) override {
        if (out == nullptr) return E_POINTER;
        auto* made = new (std::nothrow) ListEnumerator(owner_.get(), items_, position_);
        *out = made;
        return made == nullptr ? E_OUTOFMEMORY : S_OK;
    }

private:
    ListEnumerator(IUnknown* owner, std::shared_ptr<const List> items, std::size_t position)
        : owner_(ComPtr<IUnknown>::share(owner)), items_(std::move(items)), position_(position) {}
    ~ListEnumerator() = default;

    std::atomic<ULONG> references_{1};
    ComPtr<IUnknown> owner_;
    std::shared_ptr<const List> items_;
    std::size_t position_;
};

// Pins: each handed out with a new reference.
struct PinListPolicy {
    using Item = ComPtr<IPin>;
    using Out = IPin*;
    static bool hand_out(const Item& pin, Out& out) {
        out = ComPtr<IPin>(pin).detach();
        return true;
    }
    static void take_back(Out pin) { pin->Release(); }
};
using PinEnumerator = ListEnumerator<IEnumPins, PinListPolicy>;

// Media types: each handed out as a new CoTaskMemAlloc'd deep copy, which the
// caller frees (delete_media_type).
struct MediaTypeListPolicy {
    struct Deleter {
        void operator()(AM_MEDIA_TYPE* type) const { delete_media_type(type); }
    };
    using Item = std::unique_ptr<AM_MEDIA_TYPE, Deleter>;
    using Out = AM_MEDIA_TYPE*;
    static bool hand_out(const Item& type, Out& out) {
        out = new_media_type(*type);
        return out != nullptr;
    }
    static void take_back(Out type) { delete_media_type(type); }
};
using MediaTypeEnumerator = ListEnumerator<IEnumMediaTypes, MediaTypeListPolicy>;

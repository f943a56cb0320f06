#include "frame_sink.h"

#include "com_enum.h"
#include "input_pin.h"
#include "media_type.h"
#include "one_pin_filter.h"
#include "webcam_types.h"

#include <atomic>
#include <new>
#include <optional>
#include <utility>

namespace zelcam_camera {

using zelcam::picture::FrameFormat;

namespace {

const wchar_t pin_name[] = L"Frames";

class SinkFilter;

class SinkPin final : public InputPinBase {
public:
    explicit SinkPin(SinkFilter& filter);

    // IPin
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override {
        if (type == nullptr) return E_POINTER;
        return taken_format(*type) ? S_OK : S_FALSE;
    }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP BeginFlush() override {
        flushing_ = true;
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        flushing_ = false;
        return S_OK;
    }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL) override {
        if (allocator == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(connection_);
        allocator_ = ComPtr<IMemAllocator>::share(allocator);
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override;

private:
    SinkFilter& filter_;
    FrameFormat format_;              // guarded by connection_, as is allocator_
    ComPtr<IMemAllocator> allocator_;
    std::atomic<bool> flushing_{false};
    std::vector<std::uint8_t> staging_; // filled outside the slot's lock; only Receive touches it
};

class SinkFilter final : public OnePinFilter {
public:
    explicit SinkFilter(std::shared_ptr<NewestFrame> slot)
        : OnePinFilter(CLSID_NULL, pin_, pin_name), slot_(std::move(slot)), pin_(*this) {}

    // Each state change waits for a Receive in progress to end: Receive
    // holds `streaming_` throughout, so that once Stop returned, no frame is
    // written any more.
    STDMETHODIMP Stop() override { return set_state(State_Stopped); }
    STDMETHODIMP Pause() override { return set_state(State_Paused); }
    STDMETHODIMP Run(REFERENCE_TIME) override { return set_state(State_Running); }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
        if (state == nullptr) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    // Frames are taken as they come, whatever their time stamps: no clock.
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
        if (clock == nullptr) return E_POINTER;
        *clock = nullptr;
        return S_OK;
    }

    IPin* pin() { return &pin_; }
    FILTER_STATE state() const { return state_; }
    std::mutex& streaming() { return streaming_; }
    NewestFrame& slot() { return *slot_; }

private:
    ~SinkFilter() override = default;

    HRESULT set_state(FILTER_STATE state) {
        std::lock_guard<std::mutex> lock(streaming_);
        state_ = state;
        return S_OK;
    }

    std::shared_ptr<NewestFrame> slot_;
    std::mutex streaming_; // held by Receive and by each state change
    std::atomic<FILTER_STATE> state_{State_Stopped};
    SinkPin pin_;
};

SinkPin::SinkPin(SinkFilter& filter) : InputPinBase(filter, pin_name), filter_(filter) {}

HRESULT SinkPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    if (filter_.state() != State_Stopped) return VFW_E_NOT_STOPPED;
    const std::optional<FrameFormat> format = taken_format(*type);
    if (!format) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard<std::mutex> lock(connection_);
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (!keep_connection(connector, *type)) return E_OUTOFMEMORY;
    format_ = *format;
    return S_OK;
}

HRESULT SinkPin::Disconnect() {
    if (filter_.state() != State_Stopped) return VFW_E_NOT_STOPPED;
    std::lock_guard<std::mutex> lock(connection_);
    if (!peer_) return S_FALSE;
    drop_connection();
    allocator_.reset();
    return S_OK;
}

// The taken subtypes in their order of preference, partial (no size): an
// upstream pin or decoder that offers several picks from them.
HRESULT SinkPin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) return E_POINTER;
    *types = nullptr;
    MediaTypeEnumerator::List list;
    try {
        for (int i = 0; i < taken_subtype_count; ++i) {
            AM_MEDIA_TYPE partial{};
            partial.majortype = MEDIATYPE_Video;
            partial.subtype = taken_subtype(i);
            partial.bFixedSizeSamples = TRUE;
            MediaTypeListPolicy::Item item(new_media_type(partial));
            if (!item) return E_OUTOFMEMORY;
            list.push_back(std::move(item));
        }
        return MediaTypeEnumerator::create(static_cast<IPin*>(this), std::move(list), types);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// An output pin of the standard kind asks for our allocator and makes its
// own when there is none; some only take one. A plain memory allocator
// serves either.
HRESULT SinkPin::GetAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr) return E_POINTER;
    *allocator = nullptr;
    std::lock_guard<std::mutex> lock(connection_);
    if (!allocator_) {
        const HRESULT made = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                              allocator_.put_void());
        if (FAILED(made)) return made;
    }
    *allocator = ComPtr<IMemAllocator>(allocator_).detach();
    return S_OK;
}

HRESULT SinkPin::Receive(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    const std::lock_guard<std::mutex> streaming(filter_.streaming());
    if (filter_.state() == State_Stopped) return VFW_E_WRONG_STATE;
    if (flushing_) return S_FALSE;
    FrameFormat format;
    {
        std::lock_guard<std::mutex> lock(connection_);
        // A format change comes with the first sample of the new format.
        AM_MEDIA_TYPE* changed = nullptr;
        if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
            const std::optional<FrameFormat> next = taken_format(*changed);
            AM_MEDIA_TYPE copy{};
            if (next && copy_media_type(copy, *changed)) {
                free_media_type(type_);
                type_ = copy;
                format_ = *next;
            }
            delete_media_type(changed);
            if (!next) return VFW_E_TYPE_NOT_ACCEPTED;
        }
        format = format_;
    }
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    const long length = sample->GetActualDataLength();
    const std::size_t size = zelcam::picture::frame_bytes(format);
    // A short sample is no whole frame: dropped.
    if (length < 0 || static_cast<std::size_t>(length) < size) return S_OK;
    try {
        staging_.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        return S_OK;
    }
    NewestFrame& slot = filter_.slot();
    {
        std::lock_guard<std::mutex> lock(slot.lock);
        slot.format = format;
        slot.bytes.swap(staging_);
        slot.fresh = true;
        slot.arrived = GetTickCount64();
    }
    SetEvent(slot.event.get());
    return S_OK;
}

} // namespace

ComPtr<IBaseFilter> create_frame_sink(std::shared_ptr<NewestFrame> slot) {
    return ComPtr<IBaseFilter>(new (std::nothrow) SinkFilter(std::move(slot)));
}

ComPtr<IPin> frame_sink_pin(IBaseFilter& sink) {
    return ComPtr<IPin>::share(static_cast<SinkFilter&>(sink).pin());
}

} // namespace zelcam_camera

/*
 * Implements a DirectShow renderer that shows nothing and records what reaches it. A source
 * connects through ReceiveConnection, settles buffers through GetAllocator and NotifyAllocator,
 * then delivers samples to Receive, which passes them to Sink::note_sample for timing, hashing and
 * copying. Tests can read the results through the SinkFilter methods from another thread, woken by
 * arrived_. Two locks split the state: connection_ guards the pin's connection and allocators,
 * mutex_ guards the record and the frames, and no method here takes one while holding the other.
 */
#include "sink_filter.h"

#include <atomic>
#include <new>

#include <dvdmedia.h>

#include "com_enum.h"
#include "dshow/input_pin.h"
#include "dshow/one_pin_filter.h"
#include "media_type.h"

namespace camera_host {
namespace {

// Not registered anywhere: only GetClassID reports it.
// {6C1F7A52-3B8E-4D49-9E2A-51C0D7E4B913}
const CLSID sink_clsid = {0x6c1f7a52, 0x3b8e, 0x4d49, {0x9e, 0x2a, 0x51, 0xc0, 0xd7, 0xe4, 0xb9, 0x13}};
const wchar_t pin_name[] = L"In";

// FNV-1a over 64 bits: equal frames give equal hashes, and an empty one gives the starting value
// without reading bytes, so a null pointer is fine with length 0.
std::uint64_t fnv1a(const BYTE* bytes, std::size_t length) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

class Sink;

// The input pin lives inside the filter and shares its reference count, so
// a reference to the pin keeps the whole filter alive.
class InputPin final : public zelcam_camera::InputPinBase {
public:
    explicit InputPin(Sink& filter);

    // IPin
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override { return takes(type) ? S_OK : S_FALSE; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
    // Receive keeps no sample after it returns, so a flush has nothing to discard or unblock.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** out) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;

    // Any video type with a video-info format block.
    static bool accepts(const AM_MEDIA_TYPE* type) {
        if (type == nullptr || type->majortype != MEDIATYPE_Video) return false;
        // The size check comes before any cast: takes() reads the header straight from pbFormat
        // and relies on it.
        if (type->formattype == FORMAT_VideoInfo) return type->cbFormat >= sizeof(VIDEOINFOHEADER) && type->pbFormat;
        if (type->formattype == FORMAT_VideoInfo2) return type->cbFormat >= sizeof(VIDEOINFOHEADER2) && type->pbFormat;
        return false;
    }

    // What this pin takes now: accepts() within the width limit.
    bool takes(const AM_MEDIA_TYPE* type) const {
        if (!accepts(type)) return false;
        const long widest = widest_.load();
        // Zero or less means no limit. With a limit of 640, a width of 640 passes and 1280 is
        // refused, in QueryAccept and in ReceiveConnection; an existing connection is left as it
        // is.
        if (widest <= 0) return true;
        const BITMAPINFOHEADER& header = type->formattype == FORMAT_VideoInfo
                                             ? reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader
                                             : reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat)->bmiHeader;
        return header.biWidth <= widest;
    }
    void refuse_wider_than(long widest) { widest_ = widest; }

    // Locks connection_ itself, so callers must not hold it. own_allocator_ stays, and a later
    // connection is offered the same allocator again if one was made.
    void release_connection() {
        std::lock_guard<std::mutex> lock(connection_);
        drop_connection();
        allocator_.reset();
    }
    bool connection_type(AM_MEDIA_TYPE& out) {
        std::lock_guard<std::mutex> lock(connection_);
        return peer_ && copy_media_type(out, type_);
    }

private:
    Sink& filter_;
    ComPtr<IMemAllocator> own_allocator_; // guarded by connection_, as is allocator_
    ComPtr<IMemAllocator> allocator_;     // the one NotifyAllocator reported
    std::atomic<long> widest_{0};
};

class Sink final : public zelcam_camera::OnePinFilter, public SinkFilter {
public:
    Sink(SinkAllocator allocator, bool keep_frames)
        : OnePinFilter(sink_clsid, pin_, pin_name), allocator_mode_(allocator), keep_frames_(keep_frames), pin_(*this) {
        QueryPerformanceFrequency(&frequency_);
        QueryPerformanceCounter(&origin_);
    }
    // Lets go of the peer and its allocator for a sink that ends while still connected.
    ~Sink() override { pin_.release_connection(); }

    // IMediaFilter
    STDMETHODIMP Stop() override {
        state_ = State_Stopped;
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        state_ = State_Paused;
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME) override {
        state_ = State_Running;
        return S_OK;
    }
    // Each state change takes effect at once, so there is no transition to wait for and the
    // timeout is ignored.
    STDMETHODIMP GetState(DWORD, FILTER_STATE* out) override {
        if (out == nullptr) return E_POINTER;
        *out = state_;
        return S_OK;
    }

    // SinkFilter
    SinkRecord record() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return record_;
    }
    std::vector<SampleRecord> samples() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return record_.samples;
    }
    // The swap empties the stored list in the same locked step, so no sample is lost or returned
    // twice between calls. The newest bytes and the kept frames stay.
    std::vector<SampleRecord> take_samples() override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<SampleRecord> taken;
        taken.swap(record_.samples);
        return taken;
    }
    std::vector<std::vector<std::uint8_t>> frames() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    // What NotifyAllocator reported stays, since it belongs to the connection and not to the
    // samples.
    void clear() override {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.samples.clear();
        record_.newest.clear();
        frames_.clear();
    }
    bool wait_for_samples(std::size_t count, std::chrono::milliseconds timeout) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counts the samples held now, not all that ever came: after clear or take_samples the
        // count starts again from zero. False means the timeout passed first.
        return arrived_.wait_for(lock, timeout, [&] { return record_.samples.size() >= count; });
    }
    bool connection_type(AM_MEDIA_TYPE& out) override { return pin_.connection_type(out); }
    std::uint64_t now_us() const override {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<std::uint64_t>((now.QuadPart - origin_.QuadPart) * 1000000 / frequency_.QuadPart);
    }
    void refuse_wider_than(long widest) override { pin_.refuse_wider_than(widest); }

    // For the pin.
    FILTER_STATE state() const { return state_; }
    SinkAllocator allocator_mode() const { return allocator_mode_; }
    void note_allocator(bool own, long buffer_size) {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.allocator_notified = true;
        record_.allocator_is_own = own;
        record_.buffer_size = buffer_size;
    }
    // Runs on the thread that delivers the sample. The bytes are hashed before mutex_ is taken, so
    // that readers wait only for the copying.
    void note_sample(IMediaSample* sample) {
        SampleRecord one;
        one.arrival_us = now_us();
        one.while_running = state_ == State_Running;
        // GetTime succeeds with a code other than S_OK when only the start time is set, which is
        // why the two flags are told apart.
        const HRESULT timed = sample->GetTime(&one.start, &one.stop);
        one.has_time = SUCCEEDED(timed);
        one.has_stop = timed == S_OK;
        AM_MEDIA_TYPE* changed = nullptr;
        // S_OK means that this sample carries a new type, allocated for the caller, who has to
        // free it.
        if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
            one.type_changed = true;
            delete_media_type(changed);
        }
        BYTE* bytes = nullptr;
        one.length = sample->GetActualDataLength();
        // With no usable buffer the length becomes 0, so the sample still counts but nothing is
        // read through bytes.
        if (FAILED(sample->GetPointer(&bytes)) || bytes == nullptr || one.length < 0) one.length = 0;
        const auto length = static_cast<std::size_t>(one.length);
        one.hash = fnv1a(bytes, length);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            record_.samples.push_back(one);
            record_.newest.assign(bytes, bytes + length);
            if (keep_frames_) frames_.emplace_back(bytes, bytes + length);
        }
        arrived_.notify_all();
    }

private:
    const SinkAllocator allocator_mode_;
    const bool keep_frames_;
    std::atomic<FILTER_STATE> state_{State_Stopped};
    LARGE_INTEGER frequency_{};
    LARGE_INTEGER origin_{};

    std::mutex mutex_;
    std::condition_variable arrived_;
    SinkRecord record_;
    std::vector<std::vector<std::uint8_t>> frames_;

    InputPin pin_;
};

InputPin::InputPin(Sink& filter) : InputPinBase(filter, pin_name), filter_(filter) {}

STDMETHODIMP InputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    if (filter_.state() != State_Stopped) return VFW_E_NOT_STOPPED;
    // The check for a peer and the storing share one lock, so two connectors cannot both find the
    // pin free.
    std::lock_guard<std::mutex> lock(connection_);
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (!takes(type)) return VFW_E_TYPE_NOT_ACCEPTED;
    PIN_DIRECTION direction;
    if (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (!keep_connection(connector, *type)) return E_OUTOFMEMORY;
    return S_OK;
}

STDMETHODIMP InputPin::Disconnect() {
    if (filter_.state() != State_Stopped) return VFW_E_NOT_STOPPED;
    {
        // This block must end before release_connection, which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(connection_);
        if (!peer_) return S_FALSE;
    }
    release_connection();
    return S_OK;
}

STDMETHODIMP InputPin::EnumMediaTypes(IEnumMediaTypes** out) {
    // No preferred types: the source proposes its own.
    return MediaTypeEnumerator::create(static_cast<IPin*>(this), {}, out);
}

STDMETHODIMP InputPin::GetAllocator(IMemAllocator** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (filter_.allocator_mode() == SinkAllocator::none) return VFW_E_NO_ALLOCATOR;
    std::lock_guard<std::mutex> lock(connection_);
    // Made on first request and kept, so that NotifyAllocator can recognise it by its address.
    if (!own_allocator_) {
        const HRESULT made = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                              own_allocator_.put_void());
        if (FAILED(made)) return made;
    }
    *out = ComPtr<IMemAllocator>(own_allocator_).detach();
    return S_OK;
}

STDMETHODIMP InputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    if (allocator == nullptr) return E_POINTER;
    // Zeroed first, so cbBuffer reads 0 if GetProperties fills nothing in.
    ALLOCATOR_PROPERTIES properties{};
    allocator->GetProperties(&properties);
    bool own = false;
    {
        std::lock_guard<std::mutex> lock(connection_);
        allocator_ = ComPtr<IMemAllocator>::share(allocator);
        own = own_allocator_ && own_allocator_.get() == allocator;
    }
    filter_.note_allocator(own, properties.cbBuffer);
    return S_OK;
}

STDMETHODIMP InputPin::Receive(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    // Recorded even in the wrong state, so that a test sees a sample sent
    // before Run or after Stop.
    filter_.note_sample(sample);
    return filter_.state() == State_Stopped ? VFW_E_WRONG_STATE : S_OK;
}

} // namespace

ComPtr<IBaseFilter> make_sink(SinkAllocator allocator, bool keep_frames) {
    return ComPtr<IBaseFilter>(new Sink(allocator, keep_frames));
}

// Valid only for a filter from make_sink, since the cast is unchecked. The reference holds no
// count, so the filter's pointer must outlive its use.
SinkFilter& sink_of(IBaseFilter* filter) { return *static_cast<Sink*>(filter); }

} // namespace camera_host

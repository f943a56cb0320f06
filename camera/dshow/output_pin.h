// The camera filter's one output pin, "Capture": a capture pin
// (IKsPropertySet: PIN_CATEGORY_CAPTURE) whose format a host reads and
// chooses through IAMStreamConfig, a live push source (IAMPushSource,
// IAMLatency) that accepts and ignores quality messages (IQualityControl).
// It has no reference count of its own: it lives as long as its filter and
// counts references on it.
#pragma once

#include "com_ptr.h"
#include "frame_format.h"
#include "streaming.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <mutex>
#include <optional>
#include <vector>

namespace zelcam_camera {

// What the pin needs of the filter that owns it.
class PinOwner {
public:
    virtual IBaseFilter* filter() = 0;             // no new reference
    virtual bool stopped() = 0;
    virtual IFilterGraph* graph() = 0;             // the graph joined, no reference; may be null
    virtual std::recursive_mutex& control() = 0;   // held around every change of state or connection

protected:
    ~PinOwner() = default;
};

class CapturePin final : public IPin,
                         public IKsPropertySet,
                         public IAMStreamConfig,
                         public IQualityControl,
                         public IAMPushSource {
public:
    static constexpr const wchar_t* name = L"Capture";

    explicit CapturePin(PinOwner& owner);
    CapturePin(const CapturePin&) = delete;
    CapturePin& operator=(const CapturePin&) = delete;
    ~CapturePin();

    // Starts the streaming thread when connected (S_OK and nothing else when
    // not): commits the allocator and delivers against `clock` (may be null)
    // from `start`. The caller holds control().
    HRESULT start_streaming(IReferenceClock* clock, REFERENCE_TIME start);
    // Ends delivery, if any, and decommits the allocator, on the way to
    // `next` (State_Paused or State_Stopped): see Streamer::stop and
    // stop_and_wait for what each waits for. The caller holds control().
    void stop_streaming(FILTER_STATE next);

    // IUnknown, counted on the filter.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IKsPropertySet: AMPROPSETID_Pin / AMPROPERTY_PIN_CATEGORY, read only.
    HRESULT STDMETHODCALLTYPE Set(REFGUID set, DWORD id, LPVOID instance, DWORD instance_bytes, LPVOID data,
                                  DWORD data_bytes) override;
    HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, LPVOID instance, DWORD instance_bytes, LPVOID data,
                                  DWORD data_bytes, DWORD* returned) override;
    HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    // IAMStreamConfig: the 15 capabilities of media_types.h. SetFormat while
    // connected (graph stopped) reconnects this pin and every filter that
    // passes our frames through in the new format, or, when downstream
    // cannot take it all the way, puts the chain back as it was and fails.
    HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** type) override;
    HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

    // IQualityControl
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) override;

    // IAMLatency, IAMPushSource: one frame of latency, time stamps on the
    // graph's clock, no stream offset.
    HRESULT STDMETHODCALLTYPE GetLatency(REFERENCE_TIME* latency) override;
    HRESULT STDMETHODCALLTYPE GetPushSourceFlags(ULONG* flags) override;
    HRESULT STDMETHODCALLTYPE SetPushSourceFlags(ULONG flags) override;
    HRESULT STDMETHODCALLTYPE SetStreamOffset(REFERENCE_TIME offset) override;
    HRESULT STDMETHODCALLTYPE GetStreamOffset(REFERENCE_TIME* offset) override;
    HRESULT STDMETHODCALLTYPE GetMaxStreamOffset(REFERENCE_TIME* offset) override;
    HRESULT STDMETHODCALLTYPE SetMaxStreamOffset(REFERENCE_TIME offset) override;

private:
    // The formats offered now: the one chosen by SetFormat, or all.
    std::vector<zelcam::picture::FrameFormat> offered() const;
    bool offers(const zelcam::picture::FrameFormat& format) const;
    HRESULT try_connection(IPin* receiver, const AM_MEDIA_TYPE& type, const zelcam::picture::FrameFormat& format);
    void forget_connection();
    HRESULT reconnect(const AM_MEDIA_TYPE& type);
    // Connects `output`, a pin downstream of ours in another filter of the
    // graph, to `input` (its peer) again in `type`.
    HRESULT reconnect_downstream(IPin* output, IPin* input, const AM_MEDIA_TYPE& type);

    PinOwner& owner_;
    Streamer streamer_;       // started and stopped under control() only
    mutable std::mutex data_; // guards what follows; taken after control()
    std::optional<zelcam::picture::FrameFormat> chosen_;
    bool connected_ = false;
    zelcam::picture::FrameFormat connected_format_;
    AM_MEDIA_TYPE connected_type_{};
    ComPtr<IPin> peer_;
    ComPtr<IMemInputPin> input_;
    ComPtr<IMemAllocator> allocator_;
};

} // namespace zelcam_camera

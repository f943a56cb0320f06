#include "media_source.h"

#include "com_entry.h"
#include "com_ptr.h"
#include "media_stream.h"
#include "mf_declarations.h"
#include "mf_media_types.h"
#include "module.h"

#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <mfapi.h>
#include <mferror.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>

namespace zelcam_camera::mediafoundation {

namespace {

// The identifier of the one stream, in its descriptor and in the device's
// stream attributes.
constexpr DWORD stream_id = 0;

HRESULT make_stream_descriptor(ComPtr<IMFStreamDescriptor>& out) {
    std::array<ComPtr<IMFMediaType>, media_type_count> types;
    std::array<IMFMediaType*, media_type_count> raw{};
    for (std::size_t i = 0; i < types.size(); ++i) {
        types[i] = make_media_type(stream_formats()[i]);
        if (!types[i]) return E_OUTOFMEMORY;
        raw[i] = types[i].get();
    }
    ComPtr<IMFStreamDescriptor> descriptor;
    HRESULT result = MFCreateStreamDescriptor(stream_id, media_type_count, raw.data(), descriptor.put());
    if (FAILED(result)) return result;
    ComPtr<IMFMediaTypeHandler> handler;
    if (FAILED(result = descriptor->GetMediaTypeHandler(handler.put())) ||
        FAILED(result = handler->SetCurrentMediaType(raw[0])) ||
        FAILED(result = descriptor->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE)) ||
        FAILED(result = descriptor->SetUINT32(MF_DEVICESTREAM_STREAM_ID, stream_id)) ||
        FAILED(result = descriptor->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1)) ||
        FAILED(result = descriptor->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES,
                                              MFFrameSourceTypes_Color)))
        return result;
    out = std::move(descriptor);
    return S_OK;
}

HRESULT queue_time_event(IMFMediaEventQueue* events, MediaEventType type, MFTIME time) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I8;
    value.hVal.QuadPart = time;
    return events->QueueEventParamVar(type, GUID_NULL, S_OK, &value);
}

class MediaSource final : public IMFMediaSourceEx,
                          public IKsControl,
                          public IMFGetService,
                          public IMFSampleAllocatorControl,
                          public StreamOwner {
public:
    MediaSource() : started_up_(SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE))) {}

    // What construction leaves out, so that a failure is answered: the
    // event queue, the attributes and the descriptors.
    HRESULT initialise() {
        if (!started_up_) return E_FAIL;
        HRESULT result = S_OK;
        link_ = std::shared_ptr<SourceLink>(new (std::nothrow) SourceLink);
        if (!link_) return E_OUTOFMEMORY;
        link_->owner = this;
        IMFStreamDescriptor* descriptors[1] = {};
        if (FAILED(result = MFCreateEventQueue(events_.put())) ||
            FAILED(result = MFCreateAttributes(attributes_.put(), 1)) ||
            FAILED(result = attributes_->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                                 MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID)) ||
            FAILED(result = make_stream_descriptor(descriptor_)))
            return result;
        descriptors[0] = descriptor_.get();
        if (FAILED(result = MFCreatePresentationDescriptor(1, descriptors, presentation_.put()))) return result;
        // A new presentation descriptor has its streams deselected.
        return presentation_->SelectStream(0);
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFMediaEventGenerator) ||
            IsEqualIID(iid, IID_IMFMediaSource) || IsEqualIID(iid, IID_IMFMediaSourceEx)) {
            *out = static_cast<IMFMediaSourceEx*>(this);
        } else if (IsEqualIID(iid, IID_IKsControl)) {
            *out = static_cast<IKsControl*>(this);
        } else if (IsEqualIID(iid, IID_IMFGetService)) {
            *out = static_cast<IMFGetService*>(this);
        } else if (IsEqualIID(iid, __uuidof(IMFSampleAllocatorControl))) {
            *out = static_cast<IMFSampleAllocatorControl*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --references_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // StreamOwner: a reference only while one is still held elsewhere, so
    // that a source being destroyed is never brought back.
    ComPtr<IMFMediaSource> share_source() override {
        long count = references_.load();
        while (count > 0)
            if (references_.compare_exchange_weak(count, count + 1)) return ComPtr<IMFMediaSource>(this);
        return {};
    }

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override {
        return com_entry([&] {
            const auto events = live_events();
            return events ? events->GetEvent(flags, event) : MF_E_SHUTDOWN;
        });
    }
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
        return com_entry([&] {
            const auto events = live_events();
            return events ? events->BeginGetEvent(callback, state) : MF_E_SHUTDOWN;
        });
    }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
        return com_entry([&] {
            const auto events = live_events();
            return events ? events->EndGetEvent(result, event) : MF_E_SHUTDOWN;
        });
    }
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                         const PROPVARIANT* value) override {
        return com_entry([&] {
            const auto events = live_events();
            return events ? events->QueueEventParamVar(type, extended, status, value) : MF_E_SHUTDOWN;
        });
    }

    // IMFMediaSource
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override {
        return com_entry([&]() -> HRESULT {
            if (characteristics == nullptr) return E_POINTER;
            if (!live_events()) return MF_E_SHUTDOWN;
            *characteristics = MFMEDIASOURCE_IS_LIVE;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** presentation) override {
        return com_entry([&]() -> HRESULT {
            if (presentation == nullptr) return E_POINTER;
            *presentation = nullptr;
            std::lock_guard<std::mutex> lock(gate_);
            if (shut_down_) return MF_E_SHUTDOWN;
            return presentation_->Clone(presentation);
        });
    }
    HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* presentation, const GUID* time_format,
                                    const PROPVARIANT* position) override {
        return com_entry([&] { return start(presentation, time_format, position); });
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        return com_entry([&]() -> HRESULT {
            std::lock_guard<std::mutex> lock(gate_);
            if (shut_down_) return MF_E_SHUTDOWN;
            if (stream_) stream_->stop();
            return queue_time_event(events_.get(), MESourceStopped, MFGetSystemTime());
        });
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        // A camera of Frame Server's runs or stops; it never pauses.
        return com_entry([&] { return live_events() ? MF_E_INVALID_STATE_TRANSITION : MF_E_SHUTDOWN; });
    }
    HRESULT STDMETHODCALLTYPE Shutdown() override {
        return com_entry([&]() -> HRESULT {
            std::lock_guard<std::mutex> lock(gate_);
            if (shut_down_) return MF_E_SHUTDOWN;
            shut_down_everything();
            return S_OK;
        });
    }

    // IMFMediaSourceEx
    HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** attributes) override {
        return com_entry([&]() -> HRESULT {
            if (attributes == nullptr) return E_POINTER;
            *attributes = nullptr;
            if (!live_events()) return MF_E_SHUTDOWN;
            *attributes = ComPtr<IMFAttributes>(attributes_).detach();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD stream, IMFAttributes** attributes) override {
        return com_entry([&]() -> HRESULT {
            if (attributes == nullptr) return E_POINTER;
            *attributes = nullptr;
            if (!live_events()) return MF_E_SHUTDOWN;
            if (stream != stream_id) return MF_E_INVALIDSTREAMNUMBER;
            // The stream's attributes are its descriptor's: one store.
            return descriptor_->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(attributes));
        });
    }
    HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown*) override {
        // Frames are in system memory; Frame Server copies them to the GPU
        // where a client wants them there.
        return com_entry([&] { return live_events() ? E_NOTIMPL : MF_E_SHUTDOWN; });
    }

    // IKsControl: the source serves no property, method or event set.
    HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG length, LPVOID, ULONG, ULONG* returned) override {
        return ks_answer(property, length, returned);
    }
    HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD method, ULONG length, LPVOID, ULONG, ULONG* returned) override {
        return ks_answer(method, length, returned);
    }
    HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG length, LPVOID, ULONG, ULONG* returned) override {
        return ks_answer(event, length, returned);
    }

    // IMFGetService
    HRESULT STDMETHODCALLTYPE GetService(REFGUID, REFIID, LPVOID* out) override {
        return com_entry([&]() -> HRESULT {
            if (out == nullptr) return E_POINTER;
            *out = nullptr;
            return live_events() ? MF_E_UNSUPPORTED_SERVICE : MF_E_SHUTDOWN;
        });
    }

    // IMFSampleAllocatorControl: an allocator of the IMFVideoSampleAllocatorEx
    // kind is used from the next Start on; any other, or none, leaves the
    // stream with its own.
    HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD stream, IUnknown* allocator) override {
        return com_entry([&]() -> HRESULT {
            std::lock_guard<std::mutex> lock(gate_);
            if (shut_down_) return MF_E_SHUTDOWN;
            if (stream != stream_id) return MF_E_INVALIDSTREAMNUMBER;
            provided_ = ComPtr<IUnknown>::share(allocator).query<IMFVideoSampleAllocatorEx>();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetAllocatorUsage(DWORD stream, DWORD* input_stream,
                                                MFSampleAllocatorUsage* usage) override {
        return com_entry([&]() -> HRESULT {
            if (input_stream == nullptr || usage == nullptr) return E_POINTER;
            std::lock_guard<std::mutex> lock(gate_);
            if (shut_down_) return MF_E_SHUTDOWN;
            if (stream != stream_id) return MF_E_INVALIDSTREAMNUMBER;
            *input_stream = stream;
            *usage = provided_ ? MFSampleAllocatorUsage_UsesProvidedAllocator : MFSampleAllocatorUsage_UsesCustomAllocator;
            return S_OK;
        });
    }

private:
    ~MediaSource() {
        {
            std::lock_guard<std::mutex> lock(link_ ? link_->gate : unlinked_);
            if (link_) link_->owner = nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(gate_);
            if (!shut_down_) shut_down_everything();
        }
        if (started_up_) MFShutdown();
    }

    HRESULT start(IMFPresentationDescriptor* presentation, const GUID* time_format, const PROPVARIANT* position) {
        std::lock_guard<std::mutex> lock(gate_);
        if (shut_down_) return MF_E_SHUTDOWN;
        if (presentation == nullptr) return E_INVALIDARG;
        // A live source starts now, whatever position it is given.
        if (time_format != nullptr && !IsEqualGUID(*time_format, GUID_NULL)) return MF_E_UNSUPPORTED_TIME_FORMAT;
        if (position != nullptr && position->vt != VT_EMPTY && position->vt != VT_I8)
            return MF_E_UNSUPPORTED_TIME_FORMAT;
        DWORD count = 0;
        HRESULT result = presentation->GetStreamDescriptorCount(&count);
        if (FAILED(result)) return result;
        if (count != 1) return E_INVALIDARG;
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> descriptor;
        DWORD id = 0;
        if (FAILED(result = presentation->GetStreamDescriptorByIndex(0, &selected, descriptor.put())) ||
            FAILED(result = descriptor->GetStreamIdentifier(&id)))
            return result;
        if (id != stream_id) return MF_E_INVALIDSTREAMNUMBER;

        const MFTIME now = MFGetSystemTime();
        if (selected) {
            const auto format = current_format(descriptor.get());
            if (!format) return MF_E_INVALIDMEDIATYPE;
            const bool is_new = !stream_;
            if (is_new) {
                stream_ = MediaStream::make(link_, descriptor_);
                if (!stream_) return E_OUTOFMEMORY;
            }
            if (FAILED(result = stream_->start(*format, now, provided_))) return result;
            IUnknown* stream = static_cast<IMFMediaStream2*>(stream_.get());
            if (FAILED(result = events_->QueueEventParamUnk(is_new ? MENewStream : MEUpdatedStream, GUID_NULL, S_OK,
                                                            stream)))
                return result;
        } else if (stream_) {
            stream_->stop();
        }
        return queue_time_event(events_.get(), MESourceStarted, now);
    }

    void shut_down_everything() {
        shut_down_ = true;
        if (stream_) {
            stream_->shutdown();
            stream_.reset();
        }
        provided_.reset();
        if (events_) events_->Shutdown();
    }

    ComPtr<IMFMediaEventQueue> live_events() {
        std::lock_guard<std::mutex> lock(gate_);
        return shut_down_ ? ComPtr<IMFMediaEventQueue>() : events_;
    }

    template <typename Request>
    HRESULT ks_answer(const Request* request, ULONG length, ULONG* returned) {
        return com_entry([&]() -> HRESULT {
            if (returned != nullptr) *returned = 0;
            if (!live_events()) return MF_E_SHUTDOWN;
            if (request == nullptr || length < sizeof(KSIDENTIFIER)) return E_INVALIDARG;
            return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
        });
    }

    ObjectCount count_;
    std::atomic<long> references_{1};
    const bool started_up_;
    std::shared_ptr<SourceLink> link_;
    std::mutex unlinked_; // stands in for the link's gate when there is no link
    ComPtr<IMFMediaEventQueue> events_;
    ComPtr<IMFAttributes> attributes_;
    ComPtr<IMFStreamDescriptor> descriptor_;
    ComPtr<IMFPresentationDescriptor> presentation_;

    std::mutex gate_; // guards what follows, and the calls into the stream
    bool shut_down_ = false;
    ComPtr<MediaStream> stream_;
    ComPtr<IMFVideoSampleAllocatorEx> provided_; // the host's allocator, from SetDefaultAllocator
};

} // namespace

HRESULT create_media_source(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return com_entry([&]() -> HRESULT {
        ComPtr<MediaSource> made(new (std::nothrow) MediaSource);
        if (!made) return E_OUTOFMEMORY;
        const HRESULT result = made->initialise();
        if (FAILED(result)) return result;
        return made->QueryInterface(iid, out);
    });
}

} // namespace zelcam_camera::mediafoundation

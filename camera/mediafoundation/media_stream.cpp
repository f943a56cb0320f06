#include "media_stream.h"

#include "com_entry.h"
#include "mf_media_types.h"

#include <mfapi.h>
#include <mferror.h>

#include <new>
#include <utility>

namespace zelcam_camera::mediafoundation {

using zelcam::picture::FrameFormat;

namespace {

bool same_format(const FrameFormat& a, const FrameFormat& b) {
    return a.pixel == b.pixel && a.width == b.width && a.height == b.height;
}

HRESULT queue_time_event(IMFMediaEventQueue* events, MediaEventType type, MFTIME time) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I8;
    value.hVal.QuadPart = time;
    return events->QueueEventParamVar(type, GUID_NULL, S_OK, &value);
}

} // namespace

ComPtr<MediaStream> MediaStream::make(std::shared_ptr<SourceLink> link, ComPtr<IMFStreamDescriptor> descriptor) {
    ComPtr<IMFMediaEventQueue> events;
    if (FAILED(MFCreateEventQueue(events.put()))) return {};
    auto* made = new (std::nothrow) MediaStream(std::move(link), std::move(descriptor), events);
    if (made == nullptr) events->Shutdown();
    return ComPtr<MediaStream>(made);
}

MediaStream::MediaStream(std::shared_ptr<SourceLink> link, ComPtr<IMFStreamDescriptor> descriptor,
                         ComPtr<IMFMediaEventQueue> events)
    : link_(std::move(link)), descriptor_(std::move(descriptor)), events_(std::move(events)) {}

MediaStream::~MediaStream() { shutdown(); }

HRESULT MediaStream::start(const FrameFormat& format, MFTIME time, ComPtr<IMFVideoSampleAllocatorEx> provided) {
    std::lock_guard<std::mutex> lock(gate_);
    if (provided.get() != provided_.get()) {
        worker_.stop(); // begins again with the new allocator
        provided_ = std::move(provided);
    }
    return start_locked(format, time);
}

HRESULT MediaStream::start_locked(const FrameFormat& format, MFTIME time) {
    if (shut_down_) return MF_E_SHUTDOWN;
    if (!worker_.running() || !same_format(format, format_)) {
        worker_.stop();
        if (!worker_.start(format, events_, provided_)) {
            running_ = false;
            return E_OUTOFMEMORY;
        }
        format_ = format;
    }
    running_ = true;
    return queue_time_event(events_.get(), MEStreamStarted, time);
}

void MediaStream::stop() {
    std::lock_guard<std::mutex> lock(gate_);
    stop_locked();
}

void MediaStream::stop_locked() {
    worker_.stop();
    if (running_ && !shut_down_) queue_time_event(events_.get(), MEStreamStopped, MFGetSystemTime());
    running_ = false;
}

void MediaStream::shutdown() {
    std::lock_guard<std::mutex> lock(gate_);
    if (shut_down_) return;
    worker_.stop();
    running_ = false;
    shut_down_ = true;
    events_->Shutdown();
}

ComPtr<IMFMediaEventQueue> MediaStream::live_events() {
    std::lock_guard<std::mutex> lock(gate_);
    return shut_down_ ? ComPtr<IMFMediaEventQueue>() : events_;
}

HRESULT STDMETHODCALLTYPE MediaStream::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFMediaEventGenerator) ||
        IsEqualIID(iid, IID_IMFMediaStream) || IsEqualIID(iid, __uuidof(IMFMediaStream2))) {
        *out = static_cast<IMFMediaStream2*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE MediaStream::AddRef() { return static_cast<ULONG>(++references_); }

ULONG STDMETHODCALLTYPE MediaStream::Release() {
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE MediaStream::GetEvent(DWORD flags, IMFMediaEvent** event) {
    return com_entry([&] {
        // Not under the gate: without MF_EVENT_FLAG_NO_WAIT this blocks
        // until an event comes.
        const auto events = live_events();
        return events ? events->GetEvent(flags, event) : MF_E_SHUTDOWN;
    });
}

HRESULT STDMETHODCALLTYPE MediaStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
    return com_entry([&] {
        const auto events = live_events();
        return events ? events->BeginGetEvent(callback, state) : MF_E_SHUTDOWN;
    });
}

HRESULT STDMETHODCALLTYPE MediaStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
    return com_entry([&] {
        const auto events = live_events();
        return events ? events->EndGetEvent(result, event) : MF_E_SHUTDOWN;
    });
}

HRESULT STDMETHODCALLTYPE MediaStream::QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                                  const PROPVARIANT* value) {
    return com_entry([&] {
        const auto events = live_events();
        return events ? events->QueueEventParamVar(type, extended, status, value) : MF_E_SHUTDOWN;
    });
}

HRESULT STDMETHODCALLTYPE MediaStream::GetMediaSource(IMFMediaSource** source) {
    return com_entry([&]() -> HRESULT {
        if (source == nullptr) return E_POINTER;
        *source = nullptr;
        if (!live_events()) return MF_E_SHUTDOWN;
        ComPtr<IMFMediaSource> shared;
        {
            std::lock_guard<std::mutex> lock(link_->gate);
            if (link_->owner != nullptr) shared = link_->owner->share_source();
        }
        if (!shared) return MF_E_SHUTDOWN;
        *source = shared.detach();
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE MediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
    return com_entry([&]() -> HRESULT {
        if (descriptor == nullptr) return E_POINTER;
        *descriptor = nullptr;
        if (!live_events()) return MF_E_SHUTDOWN;
        *descriptor = ComPtr<IMFStreamDescriptor>(descriptor_).detach();
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE MediaStream::RequestSample(IUnknown* token) {
    return com_entry([&]() -> HRESULT {
        std::lock_guard<std::mutex> lock(gate_);
        if (shut_down_) return MF_E_SHUTDOWN;
        if (!running_) return MF_E_MEDIA_SOURCE_WRONGSTATE;
        return worker_.request(ComPtr<IUnknown>::share(token)) ? S_OK : MF_E_NOTACCEPTING;
    });
}

HRESULT STDMETHODCALLTYPE MediaStream::SetStreamState(MF_STREAM_STATE state) {
    return com_entry([&]() -> HRESULT {
        std::lock_guard<std::mutex> lock(gate_);
        if (shut_down_) return MF_E_SHUTDOWN;
        switch (state) {
        case MF_STREAM_STATE_RUNNING: {
            if (running_) return S_OK;
            const auto format = current_format(descriptor_.get());
            if (!format) return MF_E_INVALIDMEDIATYPE;
            return start_locked(*format, MFGetSystemTime());
        }
        case MF_STREAM_STATE_STOPPED:
            stop_locked();
            return S_OK;
        default:
            return MF_E_INVALID_STATE_TRANSITION;
        }
    });
}

HRESULT STDMETHODCALLTYPE MediaStream::GetStreamState(MF_STREAM_STATE* state) {
    return com_entry([&]() -> HRESULT {
        if (state == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(gate_);
        if (shut_down_) return MF_E_SHUTDOWN;
        *state = running_ ? MF_STREAM_STATE_RUNNING : MF_STREAM_STATE_STOPPED;
        return S_OK;
    });
}

} // namespace zelcam_camera::mediafoundation

#include "webcam_feed.h"

#include "camera_identity.h"
#include "com_ptr.h"
#include "feed_silence.h"
#include "frame_sink.h"
#include "media_type.h"
#include "video_devices.h"
#include "webcam_types.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

namespace zelcam_camera {

using zelcam::picture::FrameFormat;

namespace {

// A device that sent nothing for this long is taken for failed.
constexpr ULONGLONG silence_limit_ms = 1000;
// Attempts to open a device start at most this often.
constexpr ULONGLONG retry_interval_ms = 1000;
// live(): a frame within this long.
constexpr ULONGLONG live_window_ms = 500;

PIN_DIRECTION direction_of(IPin& pin) {
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin.QueryDirection(&direction);
    return direction;
}

bool is_capture_pin(IPin& pin) {
    ComPtr<IKsPropertySet> properties;
    if (FAILED(pin.QueryInterface(IID_IKsPropertySet, properties.put_void()))) return false;
    GUID category = GUID_NULL;
    DWORD returned = 0;
    return SUCCEEDED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                                     sizeof category, &returned)) &&
           returned == sizeof category && IsEqualGUID(category, PIN_CATEGORY_CAPTURE);
}

// The device's capture pin; without one that says so, its first output pin.
ComPtr<IPin> capture_pin(IBaseFilter& device) {
    ComPtr<IEnumPins> pins;
    if (FAILED(device.EnumPins(pins.put())) || !pins) return {};
    ComPtr<IPin> first_output;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.put(), nullptr) == S_OK && pin) {
        if (direction_of(*pin.get()) != PINDIR_OUTPUT) continue;
        if (is_capture_pin(*pin.get())) return pin;
        if (!first_output) first_output = pin;
    }
    return first_output;
}

struct MediaTypeDeleter {
    void operator()(AM_MEDIA_TYPE* type) const { delete_media_type(type); }
};
using OwnedType = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter>;

// What the pin offers: its stream capabilities where it has them (the sizes
// and rates it can be set to), else its media types.
std::vector<OwnedType> offered_types(IPin& pin, IAMStreamConfig* config) {
    std::vector<OwnedType> types;
    int count = 0;
    int size = 0;
    if (config != nullptr && SUCCEEDED(config->GetNumberOfCapabilities(&count, &size)) && count > 0 &&
        size >= static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS))) {
        std::vector<BYTE> caps(static_cast<std::size_t>(size));
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* type = nullptr;
            if (SUCCEEDED(config->GetStreamCaps(i, &type, caps.data())) && type != nullptr) types.emplace_back(type);
        }
        if (!types.empty()) return types;
    }
    ComPtr<IEnumMediaTypes> list;
    if (FAILED(pin.EnumMediaTypes(list.put())) || !list) return types;
    AM_MEDIA_TYPE* type = nullptr;
    while (list->Next(1, &type, nullptr) == S_OK && type != nullptr) {
        types.emplace_back(type);
        type = nullptr;
    }
    return types;
}

} // namespace

// follow(), take(), live() and the destructor run on the one thread that
// takes the frames (in COM's multithreaded apartment); only the slot is
// shared with the graph's streaming thread.
struct WebcamFeed::State {
    std::shared_ptr<NewestFrame> slot = std::make_shared<NewestFrame>();

    std::wstring device;        // followed; empty: none
    ULONGLONG next_attempt = 0; // GetTickCount64() before which no attempt starts
    ULONGLONG opened_at = 0;    // when the open graph started running

    // The open graph; all empty while closed.
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    bool open = false;

    void close();
    bool try_open();
    bool failed(ULONGLONG now);
};

void WebcamFeed::State::close() {
    // Stopping the graph stops the device's streaming thread and, through
    // the sink's Stop, waits for a Receive in progress; once released the
    // device is free for others and its light goes off.
    if (control) control->Stop();
    if (graph) {
        ComPtr<IEnumFilters> filters;
        std::vector<ComPtr<IBaseFilter>> members;
        if (SUCCEEDED(graph->EnumFilters(filters.put())) && filters) {
            ComPtr<IBaseFilter> filter;
            while (filters->Next(1, filter.put(), nullptr) == S_OK && filter) members.push_back(filter);
        }
        // A Run that failed half way leaves the filters that paused before
        // the failing one paused, while the graph counts itself stopped and
        // stops nobody: each is stopped here, as a paused pin cannot be
        // disconnected, and Wine's graph retries such a removal forever.
        for (const auto& filter : members) filter->Stop();
        for (const auto& filter : members) graph->RemoveFilter(filter.get());
    }
    events.reset();
    control.reset();
    graph.reset();
    open = false;
    std::lock_guard<std::mutex> lock(slot->lock);
    slot->fresh = false;
    slot->arrived = 0;
}

bool WebcamFeed::State::try_open() {
    const ComPtr<IMoniker> moniker = find_video_input_device(device);
    // Our own camera would feed itself.
    if (!moniker || is_our_camera(*moniker.get())) return false;
    ComPtr<IBaseFilter> source;
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, source.put_void())) || !source) return false;
    static const CLSID ours = ZELCAM_CAMERA_CLSID_INIT;
    CLSID clsid = CLSID_NULL;
    if (SUCCEEDED(source->GetClassID(&clsid)) && IsEqualCLSID(clsid, ours)) return false;

    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph.put_void())))
        return false;
    const ComPtr<IBaseFilter> sink = create_frame_sink(slot);
    if (!sink) return false;
    if (FAILED(graph->AddFilter(source.get(), L"Webcam")) || FAILED(graph->AddFilter(sink.get(), L"Frames")))
        return false;
    // No clock: the device's frames are taken as they come, not held back to
    // their time stamps.
    const auto media_filter = graph.query<IMediaFilter>();
    if (!media_filter || FAILED(media_filter->SetSyncSource(nullptr))) return false;

    const ComPtr<IPin> output = capture_pin(*source.get());
    const ComPtr<IPin> input = frame_sink_pin(*sink.get());
    if (!output || !input) return false;
    const auto config = output.query<IAMStreamConfig>();
    std::vector<OwnedType> types = offered_types(*output.get(), config.get());
    std::vector<std::pair<double, AM_MEDIA_TYPE*>> ranked;
    for (const auto& type : types)
        if (const auto rank = offered_rank(*type)) ranked.emplace_back(*rank, type.get());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The best type taken as it is, straight from the device; else the best
    // type of any kind, with whatever the graph puts between (a decoder).
    bool connected = false;
    for (const auto& [rank, type] : ranked) {
        if (!taken_format(*type)) continue;
        if (config) config->SetFormat(type);
        if (SUCCEEDED(graph->ConnectDirect(output.get(), input.get(), type))) {
            connected = true;
            break;
        }
    }
    if (!connected) {
        if (config && !ranked.empty()) config->SetFormat(ranked.front().second);
        connected = SUCCEEDED(graph->Connect(output.get(), input.get()));
    }
    if (!connected) return false;

    control = graph.query<IMediaControl>();
    // The toolchain declares no __uuidof for IMediaEvent: asked by its IID.
    graph->QueryInterface(IID_IMediaEvent, events.put_void());
    if (!control || !events) return false;
    if (FAILED(control->Run())) return false;
    return true;
}

// Whether the open graph has failed: the device lost or aborted, or silent
// for longer than a device may be.
bool WebcamFeed::State::failed(ULONGLONG now) {
    long code = 0;
    LONG_PTR first = 0;
    LONG_PTR second = 0;
    bool lost = false;
    while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
        if (code == EC_DEVICE_LOST || code == EC_ERRORABORT || code == EC_ERRORABORTEX) lost = true;
        events->FreeEventParams(code, first, second);
    }
    ULONGLONG last;
    {
        std::lock_guard<std::mutex> lock(slot->lock);
        last = slot->arrived;
    }
    return lost || silent_for_longer(now, last, opened_at, silence_limit_ms);
}

WebcamFeed::WebcamFeed() : state_(std::make_unique<State>()) {}

WebcamFeed::~WebcamFeed() { state_->close(); }

void WebcamFeed::follow(const std::wstring& device) {
    State& s = *state_;
    const ULONGLONG now = GetTickCount64();
    if (device != s.device) {
        s.close();
        s.device = device;
        s.next_attempt = 0;
    }
    if (s.device.empty()) return;
    if (s.open) {
        if (!s.failed(now)) return;
        s.close();
    }
    if (now < s.next_attempt) return;
    s.next_attempt = now + retry_interval_ms;
    s.opened_at = now;
    s.open = s.try_open();
    if (!s.open) s.close();
}

HANDLE WebcamFeed::frame_event() const { return state_->slot->event.get(); }

bool WebcamFeed::take(FrameFormat& format, std::vector<std::uint8_t>& bytes) {
    NewestFrame& slot = *state_->slot;
    std::lock_guard<std::mutex> lock(slot.lock);
    if (!slot.fresh) return false;
    format = slot.format;
    // The caller's buffer becomes the slot's next one.
    bytes.swap(slot.bytes);
    slot.fresh = false;
    return true;
}

bool WebcamFeed::live() const {
    ULONGLONG arrived;
    {
        std::lock_guard<std::mutex> lock(state_->slot->lock);
        arrived = state_->slot->arrived;
    }
    return state_->open && arrived != 0 && GetTickCount64() - arrived < live_window_ms;
}

} // namespace zelcam_camera

/*
 * Drives a DirectShow camera for tests: it lists and binds video input devices, puts a source
 * filter and a sink filter in one filter graph, and joins them in several ways. A device found by
 * friendly name yields the filter passed to build, which must succeed before connecting, running
 * or querying, since those calls use the graph, control and pin pointers without checking them.
 * Every connection first passes through set_format, which selects a media type on the capture pin.
 * Failures travel back as HRESULTs, and the destructor takes down whatever part of the graph was
 * built.
 */
#include "capture_graph.h"

#include <cstdlib>
#include <cstring>

#include "media_type.h"

namespace camera_host {
namespace {

// mingw's uuids.h has no I420; a FOURCC subtype is the FOURCC in the first
// field of the common base GUID.
const GUID subtype_i420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

struct NamedSubtype {
    const char* name;
    const GUID* subtype;
};
// Searched in both directions, by name and by GUID, so each name and each subtype should appear
// once; the first match wins.
const NamedSubtype named_subtypes[] = {
    {"I420", &subtype_i420},          {"YUY2", &MEDIASUBTYPE_YUY2},   {"NV12", &MEDIASUBTYPE_NV12},
    {"RGB24", &MEDIASUBTYPE_RGB24},   {"RGB32", &MEDIASUBTYPE_RGB32},
};

// Reads one string property. A missing property, a non-string value and a null BSTR all give an
// empty string, so the caller can't tell them apart.
std::wstring bag_text(IPropertyBag* bag, const wchar_t* name) {
    VARIANT value;
    VariantInit(&value);
    std::wstring text;
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal != nullptr)
        text.assign(value.bstrVal, SysStringLen(value.bstrVal));
    // Frees the BSTR that Read allocated, which is why the text is copied out first.
    VariantClear(&value);
    return text;
}

// Calls `each(moniker, device)` for each listed video input device until it
// answers false.
template <typename Each>
HRESULT for_each_device(Each each) {
    ComPtr<ICreateDevEnum> devices;
    // COM must already be initialized on the calling thread, or this fails and the error goes back
    // to the caller.
    HRESULT result = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                      devices.put_void());
    if (FAILED(result)) return result;
    ComPtr<IEnumMoniker> monikers;
    result = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0);
    // S_FALSE and no enumerator: the category is empty.
    if (result != S_OK || !monikers) return FAILED(result) ? result : S_OK;
    for (;;) {
        ComPtr<IMoniker> moniker;
        // Any result but S_OK ends the walk, so an enumeration error looks like the end of the
        // list and still returns S_OK.
        if (monikers->Next(1, moniker.put(), nullptr) != S_OK) break;
        Device device;
        ComPtr<IPropertyBag> bag;
        // A device whose property bag can't be opened is still reported, with both strings empty.
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()))) {
            device.friendly_name = bag_text(bag.get(), L"FriendlyName");
            device.clsid = bag_text(bag.get(), L"CLSID");
        }
        if (!each(moniker, device)) break;
    }
    return S_OK;
}

// Asks the pin for its category through IKsPropertySet. A pin without that interface, or with a
// reply of the wrong size, counts as not being a capture pin.
bool is_capture_pin(IPin* pin) {
    auto property_set = ComPtr<IPin>::share(pin).query<IKsPropertySet>();
    if (!property_set) return false;
    GUID category = GUID_NULL;
    DWORD returned = 0;
    return SUCCEEDED(property_set->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                                       sizeof(category), &returned)) &&
           returned == sizeof(category) && category == PIN_CATEGORY_CAPTURE;
}

// Returns the first pin with the wanted direction, or null when there is none or enumeration
// fails. With capture_only set, the pin must also report the capture category.
ComPtr<IPin> first_pin(IBaseFilter* filter, PIN_DIRECTION wanted, bool capture_only) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put()))) return {};
    for (;;) {
        ComPtr<IPin> pin;
        if (pins->Next(1, pin.put(), nullptr) != S_OK) return {};
        PIN_DIRECTION direction;
        if (FAILED(pin->QueryDirection(&direction)) || direction != wanted) continue;
        if (!capture_only || is_capture_pin(pin.get())) return pin;
    }
}

// Checks the format type, size and pointer before the cast, so callers may read the header fields
// whenever the result isn't null. The result points into the media type's own format block and
// dies with it.
const VIDEOINFOHEADER* video_info(const AM_MEDIA_TYPE& type) {
    if (type.formattype != FORMAT_VideoInfo || type.cbFormat < sizeof(VIDEOINFOHEADER) || type.pbFormat == nullptr)
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

} // namespace

// An unknown name gives GUID_NULL, the same value that makes set_format keep the pin's own format.
GUID subtype_named(const std::string& name) {
    for (const auto& named : named_subtypes)
        if (name == named.name) return *named.subtype;
    return GUID_NULL;
}

std::string subtype_name(const GUID& subtype) {
    for (const auto& named : named_subtypes)
        if (subtype == *named.subtype) return named.name;
    return {};
}

std::vector<Device> list_video_devices(HRESULT& error) {
    std::vector<Device> devices;
    error = for_each_device([&](const ComPtr<IMoniker>&, const Device& device) {
        devices.push_back(device);
        return true;
    });
    return devices;
}

// Binds the first device whose friendly name matches exactly; later devices with the same name are
// not tried, even if binding fails. The error starts as VFW_E_NOT_FOUND and keeps that value when
// nothing matches.
ComPtr<IBaseFilter> bind_device(const std::wstring& friendly_name, HRESULT& error) {
    ComPtr<IBaseFilter> filter;
    error = VFW_E_NOT_FOUND;
    const HRESULT listed = for_each_device([&](const ComPtr<IMoniker>& moniker, const Device& device) {
        if (device.friendly_name != friendly_name) return true;
        error = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void());
        return false;
    });
    // A failed enumeration is more telling than the initial not-found code, so it replaces it.
    if (FAILED(listed)) error = listed;
    if (FAILED(error)) filter.reset();
    return filter;
}

// Prefers a pin that reports the capture category, then falls back to the first output pin for
// sources that report none.
ComPtr<IPin> find_capture_pin(IBaseFilter* source) {
    ComPtr<IPin> pin = first_pin(source, PINDIR_OUTPUT, true);
    return pin ? pin : first_pin(source, PINDIR_OUTPUT, false);
}

// Stops streaming before removing filters. Each member is set only after its filter was added, so
// the checks also cover a build that failed halfway.
CaptureGraph::~CaptureGraph() {
    if (control_) control_->Stop();
    if (graph_) {
        if (renderer_) graph_->RemoveFilter(renderer_.get());
        if (sink_) graph_->RemoveFilter(sink_.get());
        if (source_) graph_->RemoveFilter(source_.get());
    }
}

HRESULT CaptureGraph::build(const ComPtr<IBaseFilter>& source, const ComPtr<IBaseFilter>& sink) {
    HRESULT result = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                      graph_.put_void());
    if (FAILED(result)) return result;
    control_ = graph_.query<IMediaControl>();
    if (!control_) return E_NOINTERFACE;
    if (FAILED(result = graph_->AddFilter(source.get(), L"Camera"))) return result;
    source_ = source;
    if (FAILED(result = graph_->AddFilter(sink.get(), L"Sink"))) return result;
    sink_ = sink;
    capture_pin_ = find_capture_pin(source.get());
    sink_pin_ = first_pin(sink.get(), PINDIR_INPUT, false);
    if (!capture_pin_ || !sink_pin_) return VFW_E_NOT_FOUND;
    // May be null, which is not an error here: set_format then accepts only GUID_NULL.
    config_ = capture_pin_.query<IAMStreamConfig>();
    return S_OK;
}

// On success a non-null chosen type belongs to the caller, who must release it with
// delete_media_type. With GUID_NULL as subtype, width and height are ignored and nothing is set on
// the pin.
HRESULT CaptureGraph::set_format(const VideoFormat& format, AM_MEDIA_TYPE** chosen) {
    *chosen = nullptr;
    if (format.subtype == GUID_NULL) {
        // The pin's own format, for ConnectDirect.
        return config_ ? config_->GetFormat(chosen) : S_OK;
    }
    if (!config_) return E_NOINTERFACE;
    int count = 0;
    int caps_size = 0;
    HRESULT result = config_->GetNumberOfCapabilities(&count, &caps_size);
    if (FAILED(result)) return result;
    // GetStreamCaps writes a block of this size into the caps variable below, so any other size
    // would not fit the struct.
    if (caps_size != static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS))) return E_UNEXPECTED;
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        if (FAILED(result = config_->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)))) return result;
        const VIDEOINFOHEADER* info = type != nullptr ? video_info(*type) : nullptr;
        // The first capability with this subtype and size wins; frame rate is not compared. Height
        // is matched by magnitude because top-down images have a negative biHeight: -480 matches a
        // requested 480.
        if (info != nullptr && type->subtype == format.subtype && info->bmiHeader.biWidth == format.width &&
            std::abs(info->bmiHeader.biHeight) == format.height) {
            result = config_->SetFormat(type);
            if (FAILED(result)) {
                delete_media_type(type);
                return result;
            }
            *chosen = type;
            return S_OK;
        }
        delete_media_type(type);
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// Lets the capture graph builder work on the existing graph, adding further filters between the
// given ones if it needs them. A null intermediate joins the source to the renderer directly or
// through such filters.
HRESULT CaptureGraph::render_stream(IBaseFilter* intermediate, IBaseFilter* renderer) {
    ComPtr<ICaptureGraphBuilder2> builder;
    HRESULT result = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ICaptureGraphBuilder2, builder.put_void());
    if (SUCCEEDED(result)) result = builder->SetFiltergraph(graph_.get());
    if (SUCCEEDED(result))
        result = builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source_.get(), intermediate,
                                       renderer);
    return result;
}

// Builds the chain from source through sink to renderer, with the sink as the intermediate filter.
// The type is released at once because the format is already set on the pin.
HRESULT CaptureGraph::connect_through(const VideoFormat& format, const ComPtr<IBaseFilter>& renderer) {
    AM_MEDIA_TYPE* chosen = nullptr;
    HRESULT result = set_format(format, &chosen);
    delete_media_type(chosen);
    if (FAILED(result)) return result;
    if (FAILED(result = graph_->AddFilter(renderer.get(), L"Renderer"))) return result;
    renderer_ = renderer;
    return render_stream(sink_.get(), renderer_.get());
}

HRESULT CaptureGraph::connect(ConnectWay way, const VideoFormat& format) {
    AM_MEDIA_TYPE* chosen = nullptr;
    HRESULT result = set_format(format, &chosen);
    if (FAILED(result)) return result;
    switch (way) {
    case ConnectWay::render_stream:
        result = render_stream(nullptr, sink_.get());
        break;
    // Joins the two pins with exactly this type and no filters between. Without a type, as when
    // the pin has no IAMStreamConfig, there is nothing to pass.
    case ConnectWay::connect_direct:
        result = chosen != nullptr ? graph_->ConnectDirect(capture_pin_.get(), sink_pin_.get(), chosen)
                                   : E_NOINTERFACE;
        break;
    // Unlike ConnectDirect, this may insert converters, so the sink can end up with another format
    // than the capture pin; sink_is_direct tells the two cases apart.
    case ConnectWay::connect:
        result = graph_->Connect(capture_pin_.get(), sink_pin_.get());
        break;
    }
    delete_media_type(chosen);
    return result;
}

// Stops first because pins can't be disconnected while streaming. Both ends are disconnected
// separately, since an inserted filter may sit between them and each pin then has a different
// peer.
HRESULT CaptureGraph::reconnect(ConnectWay way, const VideoFormat& format) {
    HRESULT result = stop();
    if (FAILED(result)) return result;
    if (FAILED(result = graph_->Disconnect(capture_pin_.get()))) return result;
    if (FAILED(result = graph_->Disconnect(sink_pin_.get()))) return result;
    return connect(way, format);
}

// Changes the format with the pins left connected, unlike reconnect. The graph stays stopped
// afterwards, so the caller must run it again.
HRESULT CaptureGraph::set_format_connected(const VideoFormat& format) {
    HRESULT result = stop();
    if (FAILED(result)) return result;
    AM_MEDIA_TYPE* chosen = nullptr;
    result = set_format(format, &chosen);
    delete_media_type(chosen);
    return result;
}

HRESULT CaptureGraph::run() { return control_->Run(); }
HRESULT CaptureGraph::pause() { return control_->Pause(); }
HRESULT CaptureGraph::stop() { return control_->Stop(); }

// Waits up to timeout_ms for a pending state change. Success codes other than S_OK carry meaning
// too, such as VFW_S_STATE_INTERMEDIATE when the change is still under way.
HRESULT CaptureGraph::source_state(FILTER_STATE& state, DWORD timeout_ms) {
    return source_->GetState(timeout_ms, &state);
}

bool CaptureGraph::sink_is_direct() {
    ComPtr<IPin> peer;
    return capture_pin_->ConnectedTo(peer.put()) == S_OK && peer.get() == sink_pin_.get();
}

// Reports the type agreed on the capture pin, which need not be what the sink receives if a
// converter was inserted. The outputs are left untouched when it returns false.
bool CaptureGraph::connected_format(VideoFormat& format, long& image_bytes, bool& bottom_up) {
    AM_MEDIA_TYPE type{};
    if (capture_pin_->ConnectionMediaType(&type) != S_OK) return false;
    const VIDEOINFOHEADER* info = video_info(type);
    const bool known = info != nullptr;
    if (known) {
        format.subtype = type.subtype;
        format.width = info->bmiHeader.biWidth;
        format.height = std::abs(info->bmiHeader.biHeight);
        // The sign of biHeight gives the row order: 480 yields height 480 and bottom_up true, -480
        // yields height 480 and false.
        bottom_up = info->bmiHeader.biHeight > 0;
        image_bytes = static_cast<long>(info->bmiHeader.biSizeImage);
    }
    // Frees the format block that info points into, so all header fields must be read before this.
    free_media_type(type);
    return known;
}

} // namespace camera_host

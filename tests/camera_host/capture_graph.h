// What a host program does with a camera: list the system's video input
// devices, bind one by its friendly name, connect its capture pin to our sink
// in one of the ways real hosts do, run, pause and stop the graph. COM must
// be set up on the calling thread.
#pragma once

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <string>
#include <vector>

#include "com_ptr.h"
#include "sink_filter.h"

namespace camera_host {

struct Device {
    std::wstring friendly_name; // from the moniker's property bag
    std::wstring clsid;         // its CLSID value, as text; empty when the bag has none
};

// The video input devices in the system device enumerator's order; empty
// when there are none. `error` receives a failing call's HRESULT, else S_OK.
std::vector<Device> list_video_devices(HRESULT& error);

// The first video input device named `friendly_name`, bound to its filter;
// empty when none is listed or it cannot be created (`error` says why).
ComPtr<IBaseFilter> bind_device(const std::wstring& friendly_name, HRESULT& error);

// How the capture pin reaches the sink.
enum class ConnectWay {
    render_stream,  // ICaptureGraphBuilder2::RenderStream(PIN_CATEGORY_CAPTURE, video)
    connect_direct, // IGraphBuilder::ConnectDirect with the pin's format
    connect,        // intelligent IGraphBuilder::Connect
};

// A frame format by DirectShow subtype and size.
struct VideoFormat {
    GUID subtype = GUID_NULL;
    int width = 0;
    int height = 0;
};

// The subtype for a name (I420, YUY2, NV12, RGB24, RGB32) and back; GUID_NULL
// and an empty text for what is none of them.
GUID subtype_named(const std::string& name);
std::string subtype_name(const GUID& subtype);

// A filter graph holding one source and one sink. Stops the graph and
// removes the filters when it ends.
class CaptureGraph {
public:
    CaptureGraph() = default;
    CaptureGraph(const CaptureGraph&) = delete;
    CaptureGraph& operator=(const CaptureGraph&) = delete;
    ~CaptureGraph();

    // Makes the graph and adds `source` and `sink`.
    HRESULT build(const ComPtr<IBaseFilter>& source, const ComPtr<IBaseFilter>& sink);

    // Sets `format` (when its subtype is not GUID_NULL) with
    // IAMStreamConfig::SetFormat on the capture pin, chosen from the pin's
    // capabilities, then connects the pin to the sink `way`.
    HRESULT connect(ConnectWay way, const VideoFormat& format);

    // Sets `format` as connect does, adds `renderer` to the graph and renders
    // the capture pin through the sink into it with
    // ICaptureGraphBuilder2::RenderStream(PIN_CATEGORY_CAPTURE, video,
    // source, sink, renderer): the classic graph of a host that takes frames
    // from a Sample Grabber in front of a Null Renderer.
    HRESULT connect_through(const VideoFormat& format, const ComPtr<IBaseFilter>& renderer);

    // Stops, disconnects both pins, sets `format` and connects again the
    // same way: what a host does to change the size.
    HRESULT reconnect(ConnectWay way, const VideoFormat& format);

    // Stops and sets `format` with SetFormat on the pin while it stays
    // connected, leaving the reconnection through the graph to the source:
    // what a host does that changes the size without touching the pins.
    HRESULT set_format_connected(const VideoFormat& format);

    HRESULT run();
    HRESULT pause();
    HRESULT stop();

    // The source filter's own answer to GetState (not the graph's).
    HRESULT source_state(FILTER_STATE& state, DWORD timeout_ms = 0);

    // The format the pin is connected with (VIDEOINFOHEADER's size and
    // biSizeImage); false when not connected.
    bool connected_format(VideoFormat& format, long& image_bytes, bool& bottom_up);

    // Whether the capture pin is connected to the sink itself. Wine's
    // RenderStream puts a Smart Tee between them.
    bool sink_is_direct();

    const ComPtr<IGraphBuilder>& graph() const { return graph_; }
    IAMStreamConfig* stream_config() const { return config_.get(); }
    IPin* capture_pin() const { return capture_pin_.get(); }

private:
    HRESULT set_format(const VideoFormat& format, AM_MEDIA_TYPE** chosen);
    HRESULT render_stream(IBaseFilter* intermediate, IBaseFilter* renderer);

    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IBaseFilter> source_;
    ComPtr<IBaseFilter> sink_;
    ComPtr<IBaseFilter> renderer_;
    ComPtr<IPin> capture_pin_;
    ComPtr<IPin> sink_pin_;
    ComPtr<IAMStreamConfig> config_;
};

// The capture output pin of `source`: the one answering PIN_CATEGORY_CAPTURE,
// else its first output pin.
ComPtr<IPin> find_capture_pin(IBaseFilter* source);

} // namespace camera_host

// A video input device bound by its friendly name and connected to a new
// sink of ours in a graph of its own: what a test that streams a device sets
// up first. COM must be set up on the calling thread.
#pragma once

#include <string>

#include "capture_graph.h"
#include "sink_filter.h"

namespace camera_host {

struct DeviceStream {
    ComPtr<IBaseFilter> device;
    ComPtr<IBaseFilter> sink_filter;
    CaptureGraph graph; // ends first: stops the graph and removes both filters
    SinkFilter* sink = nullptr; // the sink behind sink_filter

    // Binds the first device named `name`, makes the sink with `allocator`
    // (keeping every frame when `keep_frames`), builds the graph and connects
    // the capture pin `way` with `format`; the first failure's HRESULT, else
    // S_OK. Call it once.
    HRESULT open(const std::wstring& name, ConnectWay way, const VideoFormat& format,
                 SinkAllocator allocator = SinkAllocator::own, bool keep_frames = false);
};

} // namespace camera_host

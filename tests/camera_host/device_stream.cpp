/*
 * Chains the setup steps so that a later one runs only if those before it succeeded, and hands
 * back the HRESULT of the step that stopped it.
 */
#include "device_stream.h"

namespace camera_host {

HRESULT DeviceStream::open(const std::wstring& name, ConnectWay way, const VideoFormat& format,
                           SinkAllocator allocator, bool keep_frames) {
    HRESULT result = S_OK;
    device = bind_device(name, result);
    if (!device) return result;
    sink_filter = make_sink(allocator, keep_frames);
    sink = &sink_of(sink_filter.get());
    if (FAILED(result = graph.build(device, sink_filter))) return result;
    return graph.connect(way, format);
}

} // namespace camera_host

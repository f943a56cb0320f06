#include "sample_bytes.h"

#include "com_ptr.h"

namespace camera_host {

std::vector<std::uint8_t> sample_bytes(IMFSample* sample) {
    std::vector<std::uint8_t> bytes;
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (sample == nullptr || FAILED(sample->ConvertToContiguousBuffer(buffer.put())) ||
        FAILED(buffer->Lock(&data, nullptr, &length)))
        return bytes;
    bytes.assign(data, data + length);
    buffer->Unlock();
    return bytes;
}

} // namespace camera_host

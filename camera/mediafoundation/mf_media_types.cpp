#include "mf_media_types.h"

#include "frame_copy.h"

#include <mfapi.h>

namespace zelcam_camera::mediafoundation {

using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;

namespace {

constexpr PixelFormat pixels[] = {PixelFormat::nv12, PixelFormat::yuy2, PixelFormat::rgb32};
constexpr int sizes[3][2] = {{1920, 1080}, {1280, 720}, {640, 480}};

bool fill(IMFMediaType* type, const FrameFormat& format) {
    const auto stride = static_cast<UINT32>(row_bytes(format));
    const auto bytes = static_cast<UINT32>(zelcam::picture::frame_bytes(format));
    const auto width = static_cast<UINT32>(format.width);
    const auto height = static_cast<UINT32>(format.height);
    return SUCCEEDED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) &&
           SUCCEEDED(type->SetGUID(MF_MT_SUBTYPE, subtype_of(format.pixel))) &&
           SUCCEEDED(MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height)) &&
           SUCCEEDED(MFSetAttributeRatio(type, MF_MT_FRAME_RATE, 30, 1)) &&
           SUCCEEDED(MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1)) &&
           SUCCEEDED(type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive)) &&
           SUCCEEDED(type->SetUINT32(MF_MT_DEFAULT_STRIDE, stride)) &&
           SUCCEEDED(type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE)) &&
           SUCCEEDED(type->SetUINT32(MF_MT_SAMPLE_SIZE, bytes)) &&
           SUCCEEDED(type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE)) &&
           SUCCEEDED(type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(
                                                             static_cast<unsigned long long>(bytes) * 8 * 30)));
}

} // namespace

GUID subtype_of(PixelFormat pixel) {
    switch (pixel) {
    case PixelFormat::nv12:
        return MFVideoFormat_NV12;
    case PixelFormat::yuy2:
        return MFVideoFormat_YUY2;
    case PixelFormat::rgb32:
        return MFVideoFormat_RGB32;
    default:
        return GUID_NULL;
    }
}

const std::array<FrameFormat, media_type_count>& stream_formats() {
    static const std::array<FrameFormat, media_type_count> table = [] {
        std::array<FrameFormat, media_type_count> rows{};
        std::size_t index = 0;
        for (const PixelFormat pixel : pixels)
            for (const auto& size : sizes) rows[index++] = FrameFormat{pixel, size[0], size[1]};
        return rows;
    }();
    return table;
}

ComPtr<IMFMediaType> make_media_type(const FrameFormat& format) {
    ComPtr<IMFMediaType> type;
    if (FAILED(MFCreateMediaType(type.put())) || !fill(type.get(), format)) return {};
    return type;
}

std::optional<FrameFormat> format_of(IMFMediaType* type) {
    if (type == nullptr) return std::nullopt;
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    UINT32 width = 0;
    UINT32 height = 0;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, MFMediaType_Video) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)))
        return std::nullopt;
    UINT32 numerator = 0;
    UINT32 denominator = 0;
    if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) &&
        static_cast<unsigned long long>(numerator) != 30ull * denominator)
        return std::nullopt;
    for (const FrameFormat& format : stream_formats())
        if (IsEqualGUID(subtype, subtype_of(format.pixel)) && width == static_cast<UINT32>(format.width) &&
            height == static_cast<UINT32>(format.height))
            return format;
    return std::nullopt;
}

std::optional<FrameFormat> current_format(IMFStreamDescriptor* descriptor) {
    ComPtr<IMFMediaTypeHandler> handler;
    ComPtr<IMFMediaType> current;
    if (descriptor == nullptr || FAILED(descriptor->GetMediaTypeHandler(handler.put())) ||
        FAILED(handler->GetCurrentMediaType(current.put())))
        return std::nullopt;
    return format_of(current.get());
}

} // namespace zelcam_camera::mediafoundation

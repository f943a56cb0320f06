/*
 * Judges the media types a webcam offers. offered_rank scores how much a type is wanted, while
 * taken_format decides whether its frames can be used as they are and turns it into a FrameFormat.
 * Both read the bitmap header through bitmap_header and find the subtype through taken_index,
 * whose result is a position in the taken table.
 */
#include "webcam_types.h"

#include "media_type.h"

#include <dvdmedia.h>

#include <cmath>
#include <cstdlib>

namespace zelcam_camera {

using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;

namespace {

struct Taken {
    PixelFormat pixel;
    WORD bit_count;
};

// Entry i describes the GUID that taken_subtype(i) returns, so both orders must change together,
// as must the 2 that taken_index returns for IYUV.
constexpr Taken taken[taken_subtype_count] = {
    {PixelFormat::yuy2, 16}, {PixelFormat::nv12, 12}, {PixelFormat::i420, 12},
    {PixelFormat::rgb32, 32}, {PixelFormat::rgb24, 24},
};

int taken_index(const GUID& subtype) {
    for (int i = 0; i < taken_subtype_count; ++i)
        if (IsEqualGUID(taken_subtype(i), subtype)) return i;
    // IYUV is I420 under another name.
    if (IsEqualGUID(subtype, MEDIASUBTYPE_IYUV)) return 2;
    return -1;
}

constexpr LONG largest_side = 8192;

} // namespace

GUID taken_subtype(int index) {
    switch (index) {
    case 0: return MEDIASUBTYPE_YUY2;
    case 1: return MEDIASUBTYPE_NV12;
    case 2: return fourcc_subtype(fourcc('I', '4', '2', '0'));
    case 3: return MEDIASUBTYPE_RGB32;
    default: return MEDIASUBTYPE_RGB24;
    }
}

const BITMAPINFOHEADER* bitmap_header(const AM_MEDIA_TYPE& type) {
    if (type.pbFormat == nullptr) return nullptr;
    // The size is checked before the cast, so a block shorter than its formattype needs is not
    // read past its end.
    if (IsEqualGUID(type.formattype, FORMAT_VideoInfo) && type.cbFormat >= sizeof(VIDEOINFOHEADER))
        return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
    if (IsEqualGUID(type.formattype, FORMAT_VideoInfo2) && type.cbFormat >= sizeof(VIDEOINFOHEADER2))
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
    return nullptr;
}

std::optional<FrameFormat> taken_format(const AM_MEDIA_TYPE& type) {
    if (!IsEqualGUID(type.majortype, MEDIATYPE_Video)) return std::nullopt;
    const int index = taken_index(type.subtype);
    const BITMAPINFOHEADER* header = bitmap_header(type);
    if (index < 0 || header == nullptr) return std::nullopt;
    if (header->biBitCount != taken[index].bit_count) return std::nullopt;
    if (header->biWidth < 1 || header->biWidth > largest_side) return std::nullopt;
    if (header->biHeight < 1 || header->biHeight > largest_side) return std::nullopt;
    return FrameFormat{taken[index].pixel, static_cast<int>(header->biWidth), static_cast<int>(header->biHeight)};
}

std::optional<double> offered_rank(const AM_MEDIA_TYPE& type) {
    if (!IsEqualGUID(type.majortype, MEDIATYPE_Video)) return std::nullopt;
    const BITMAPINFOHEADER* header = bitmap_header(type);
    if (header == nullptr) return std::nullopt;
    const int index = taken_index(type.subtype);
    const double subtype_rank = index >= 0 ? index : taken_subtype_count;
    // Size by the area's ratio to 720p's, either way, then the rate: the
    // one nearest 30 per second among those of the same size.
    const double area = std::fabs(static_cast<double>(header->biWidth) * std::abs(header->biHeight));
    // The logarithm makes half and double the area cost the same, about 6.9 after the factor 10
    // below; a zero area has no finite logarithm and gets 100.
    const double size_rank = area > 0 ? std::fabs(std::log(area / (1280.0 * 720.0))) : 100.0;
    // A non-null header already proved the block to be one of the two kinds and large enough, so
    // the other branch can only be VIDEOINFOHEADER2.
    const REFERENCE_TIME interval = IsEqualGUID(type.formattype, FORMAT_VideoInfo)
                                        ? reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame
                                        : reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->AvgTimePerFrame;
    const double rate = interval > 0 ? 1e7 / static_cast<double>(interval) : 30.0;
    const double rate_rank = std::fabs(std::log(rate / 30.0));
    // YUY2 at 640x480 and 30 per second gives about 0 + 11 + 0, ahead of NV12 at 1280x720, which
    // starts at 1000.
    return subtype_rank * 1000.0 + size_rank * 10.0 + std::fmin(rate_rank, 9.0);
}

} // namespace zelcam_camera

/*
 * Translates between the camera's own frame formats and DirectShow media types, in both
 * directions, from two tables: the pixel layouts and the three sizes. capabilities() combines the
 * two into the rows on offer, make_media_type() turns one row into a full AM_MEDIA_TYPE, and
 * format_of() goes back, answering only when a type agrees with the same tables. A layout or size
 * added to the tables reaches all of these, but capability_count has to grow with it, or the rows
 * overrun their array.
 */
#include "media_types.h"

#include "media_type.h"

#include <objbase.h>

#include <cstring>

namespace zelcam_camera {

using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;

namespace {

// The subtype, bit count and compression of a row belong together: format_of() finds the row by
// subtype and then demands the other two, so a YUY2 type that claims 12 bits is refused.
struct PixelLayout {
    PixelFormat pixel;
    GUID subtype;
    WORD bit_count;
    DWORD compression;
};

// Built on the first call and kept from then on, so the pointers layout_of() returns into it stay
// valid. The order of the rows sets the order of capabilities(), and with it what a host is
// offered first.
const std::array<PixelLayout, 5>& layouts() {
    static const std::array<PixelLayout, 5> table = {{
        {PixelFormat::i420, fourcc_subtype(fourcc('I', '4', '2', '0')), 12, fourcc('I', '4', '2', '0')},
        {PixelFormat::yuy2, MEDIASUBTYPE_YUY2, 16, fourcc('Y', 'U', 'Y', '2')},
        {PixelFormat::nv12, MEDIASUBTYPE_NV12, 12, fourcc('N', 'V', '1', '2')},
        {PixelFormat::rgb24, MEDIASUBTYPE_RGB24, 24, BI_RGB},
        {PixelFormat::rgb32, MEDIASUBTYPE_RGB32, 32, BI_RGB},
    }};
    return table;
}

const PixelLayout* layout_of(PixelFormat pixel) {
    for (const auto& layout : layouts())
        if (layout.pixel == pixel) return &layout;
    return nullptr;
}

const PixelLayout* layout_of(const GUID& subtype) {
    for (const auto& layout : layouts())
        if (IsEqualGUID(layout.subtype, subtype)) return &layout;
    return nullptr;
}

// 0.1% of the interval: 30 frames per second written as 333333 +- 333.
constexpr REFERENCE_TIME interval_rounding = frame_interval / 1000;

constexpr int sizes[3][2] = {{1920, 1080}, {1280, 720}, {640, 480}};

bool our_size(long width, long height) {
    for (const auto& size : sizes)
        if (size[0] == width && size[1] == height) return true;
    return false;
}

// For 640x480, the rectangles (0,0,0,0) and (0,0,640,480) pass, while (0,0,320,480) asks for a
// part of the frame and does not.
bool empty_or_whole(const RECT& rect, long width, long height) {
    const bool empty = rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0;
    const bool whole = rect.left == 0 && rect.top == 0 && rect.right == width && rect.bottom == height;
    return empty || whole;
}

// Multiplied in 64 bits because the product far exceeds 32: a frame of 3,110,400 bytes gives
// 248,832,000,000,000, which divided by 333333 is 746,496,746 bits per second.
DWORD bits_per_second(const FrameFormat& format) {
    const auto bytes = static_cast<unsigned long long>(zelcam::picture::frame_bytes(format));
    return static_cast<DWORD>(bytes * 8 * 10000000ull / static_cast<unsigned long long>(frame_interval));
}

} // namespace

bool same_format(const FrameFormat& a, const FrameFormat& b) {
    return a.pixel == b.pixel && a.width == b.width && a.height == b.height;
}

const std::array<FrameFormat, capability_count>& capabilities() {
    static const std::array<FrameFormat, capability_count> table = [] {
        std::array<FrameFormat, capability_count> rows{};
        std::size_t index = 0;
        // Pixel format outside, size inside, so a row's index is layout * 3 + size: NV12 at
        // 1280x720 is 2 * 3 + 1 = 7.
        for (const auto& layout : layouts())
            for (const auto& size : sizes) rows[index++] = FrameFormat{layout.pixel, size[0], size[1]};
        return rows;
    }();
    return table;
}

// `type` is written only after the allocation succeeded, so false leaves it as it was. A format
// block it already held would be overwritten without being freed. A pixel format that is not in
// the table also gives false.
bool make_media_type(const FrameFormat& format, AM_MEDIA_TYPE& type) {
    const PixelLayout* layout = layout_of(format.pixel);
    if (layout == nullptr) return false;
    auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (info == nullptr) return false;
    // The zeroes leave the source and target rectangles empty, which format_of() reads as the
    // whole frame.
    std::memset(info, 0, sizeof *info);
    const auto bytes = static_cast<DWORD>(zelcam::picture::frame_bytes(format));
    info->dwBitRate = bits_per_second(format);
    info->AvgTimePerFrame = frame_interval;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = format.width;
    info->bmiHeader.biHeight = format.height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = layout->bit_count;
    info->bmiHeader.biCompression = layout->compression;
    info->bmiHeader.biSizeImage = bytes;

    std::memset(&type, 0, sizeof type);
    type.majortype = MEDIATYPE_Video;
    type.subtype = layout->subtype;
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = bytes;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    type.pbFormat = reinterpret_cast<BYTE*>(info);
    return true;
}

std::optional<FrameFormat> format_of(const AM_MEDIA_TYPE& type) {
    if (!IsEqualGUID(type.majortype, MEDIATYPE_Video) || !IsEqualGUID(type.formattype, FORMAT_VideoInfo))
        return std::nullopt;
    const PixelLayout* layout = layout_of(type.subtype);
    if (layout == nullptr || type.pbFormat == nullptr || type.cbFormat < sizeof(VIDEOINFOHEADER)) return std::nullopt;
    VIDEOINFOHEADER info;
    // Copied out instead of cast, so the block needs no particular alignment. A longer block is
    // accepted and its extra bytes are ignored.
    std::memcpy(&info, type.pbFormat, sizeof info);
    const BITMAPINFOHEADER& header = info.bmiHeader;
    const long width = header.biWidth;
    const long height = header.biHeight;
    // our_size() also turns away a negative height, so 640 by -480 ends here, before frame_bytes()
    // sees it.
    if (!our_size(width, height) || header.biBitCount != layout->bit_count ||
        header.biCompression != layout->compression)
        return std::nullopt;
    const FrameFormat format{layout->pixel, static_cast<int>(width), static_cast<int>(height)};
    const std::size_t bytes = zelcam::picture::frame_bytes(format);
    if (header.biSizeImage != 0 && header.biSizeImage != bytes) return std::nullopt;
    if (!empty_or_whole(info.rcSource, width, height) || !empty_or_whole(info.rcTarget, width, height))
        return std::nullopt;
    // Hosts that compute the interval from a rate round it either way.
    const REFERENCE_TIME off = info.AvgTimePerFrame - frame_interval;
    // Intervals from 333000 to 333666 pass: 333334 is off by 1, while 333667 is off by 334 and is
    // refused.
    if (info.AvgTimePerFrame != 0 && (off < -interval_rounding || off > interval_rounding)) return std::nullopt;
    return format;
}

bool partial_type_allows(const AM_MEDIA_TYPE& wanted, const AM_MEDIA_TYPE& offered) {
    const auto allows = [](const GUID& want, const GUID& offer) {
        return IsEqualGUID(want, GUID_NULL) || IsEqualGUID(want, offer);
    };
    return allows(wanted.majortype, offered.majortype) && allows(wanted.subtype, offered.subtype) &&
           allows(wanted.formattype, offered.formattype);
}

VIDEO_STREAM_CONFIG_CAPS stream_caps(const FrameFormat& format) {
    VIDEO_STREAM_CONFIG_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    const SIZE size{format.width, format.height};
    caps.guid = FORMAT_VideoInfo;
    caps.VideoStandard = 0;
    caps.InputSize = size;
    caps.MinCroppingSize = size;
    caps.MaxCroppingSize = size;
    caps.CropGranularityX = 1;
    caps.CropGranularityY = 1;
    caps.CropAlignX = 1;
    caps.CropAlignY = 1;
    caps.MinOutputSize = size;
    caps.MaxOutputSize = size;
    caps.OutputGranularityX = 0;
    caps.OutputGranularityY = 0;
    caps.StretchTapsX = 0;
    caps.StretchTapsY = 0;
    caps.ShrinkTapsX = 0;
    caps.ShrinkTapsY = 0;
    caps.MinFrameInterval = frame_interval;
    caps.MaxFrameInterval = frame_interval;
    // The value fits a LONG: 1920x1080 at four bytes a pixel, 8,294,400 bytes a frame, comes to
    // 1,990,657,990, below the limit of 2,147,483,647.
    caps.MinBitsPerSecond = static_cast<LONG>(bits_per_second(format));
    caps.MaxBitsPerSecond = static_cast<LONG>(bits_per_second(format));
    return caps;
}

} // namespace zelcam_camera

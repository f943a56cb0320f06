/*
 * Reads a picture file into 32-bit pixels and writes 24-bit pixels out as PNG, both through
 * Windows Imaging Component. Each call makes its own imaging factory and keeps no state
 * afterwards, so COM has to be set up on the calling thread beforehand. Failures come back as
 * nullopt or false without a reason. Saving a frame creates its folder and then goes through the
 * PNG writer.
 */
#include "wic_files.h"

#include <windows.h>
#include <wincodec.h>

#include <utility>

#include "com_ptr.h"
#include "wide_text.h"

namespace camera_host {
namespace {

// The result of the creation is not passed on: on failure the pointer stays null, and both callers
// test for that.
ComPtr<IWICImagingFactory> factory() {
    ComPtr<IWICImagingFactory> made;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                     made.put_void());
    return made;
}

} // namespace

std::optional<zelcam::picture::Image> decode_picture(const std::wstring& path) {
    auto wic = factory();
    if (!wic) return std::nullopt;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(wic->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                              decoder.put())))
        return std::nullopt;
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.put()))) return std::nullopt;
    ComPtr<IWICBitmapSource> converted;
    // Whatever format the file has, the pixels from here on are 4 bytes in the order blue, green,
    // red, alpha.
    if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), converted.put())))
        return std::nullopt;
    UINT width = 0;
    UINT height = 0;
    if (FAILED(converted->GetSize(&width, &height)) || width == 0 || height == 0) return std::nullopt;
    zelcam::picture::Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    // CopyPixels writes into this buffer and does not grow it, so it must have its full size
    // first.
    image.pixels.resize(image.stride() * height);
    if (FAILED(converted->CopyPixels(nullptr, static_cast<UINT>(image.stride()), static_cast<UINT>(image.pixels.size()),
                                     image.pixels.data())))
        return std::nullopt;
    return image;
}

bool write_png(const std::wstring& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
    auto wic = factory();
    if (!wic || width <= 0 || height <= 0) return false;
    // WIC's PNG encoder takes blue-green-red rows.
    std::vector<std::uint8_t> bgr(rgb);
    // Swaps red and blue in a copy, so the caller's pixels stay as they are: 1, 2, 3 becomes 3, 2,
    // 1.
    for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    // SetPixelFormat may replace this with the nearest format the encoder supports. It is compared
    // again afterwards, because rows in another layout would be written wrongly.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // Rows are packed without padding: 5 pixels take 15 bytes.
    const auto stride = static_cast<UINT>(width) * 3;
    // The chain stops at the first failure. Its order is the one WIC needs, with the frame
    // committed before the encoder.
    return SUCCEEDED(wic->CreateStream(stream.put())) &&
           SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
           SUCCEEDED(wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) &&
           SUCCEEDED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) &&
           SUCCEEDED(encoder->CreateNewFrame(frame.put(), nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
           SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) &&
           SUCCEEDED(frame->SetPixelFormat(&format)) && format == GUID_WICPixelFormat24bppBGR &&
           SUCCEEDED(frame->WritePixels(static_cast<UINT>(height), stride, static_cast<UINT>(bgr.size()), bgr.data())) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

bool save_frame_png(const std::wstring& folder, const std::string& name, const RgbFrame& frame) {
    // The result is ignored because the call also fails when the folder exists. If it could not be
    // made, opening the file fails and false comes back.
    CreateDirectoryW(folder.c_str(), nullptr);
    return write_png(folder + L"\\" + widen(name) + L".png", frame.width, frame.height, frame.rgb);
}

} // namespace camera_host

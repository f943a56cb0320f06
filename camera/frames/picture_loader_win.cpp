#include "picture_loader.h"

#include "com_ptr.h"
#include "module_handle.h"
#include "orientation.h"
#include "unique_handle.h"
#include "wide_text.h"

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <new>

using zelcam::picture::Image;

namespace zelcam_camera {
namespace {

// Larger files are not pictures anyone sets as a background; reading them
// would only cost memory.
constexpr std::uint64_t largest_file = 256ull << 20;
// Larger declared sizes are refused before any pixel is decoded: their
// pixels alone would take more than 256 MiB.
constexpr std::uint64_t most_pixels = 64ull << 20;
// A picture is scaled down while it is decoded so that it still covers this
// size, twice the largest frame in each direction: the frames lose nothing,
// and every pin keeps far less memory for a photo from a modern camera.
constexpr std::uint32_t cover_width = 3840;
constexpr std::uint32_t cover_height = 2160;

// COM on this thread for the life of the object, undone only if this object
// set it up. A thread already in the other apartment kind keeps it.
class ComScope {
public:
    ComScope() {
        const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        usable_ = SUCCEEDED(result) || result == RPC_E_CHANGED_MODE;
        owned_ = SUCCEEDED(result);
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (owned_) CoUninitialize();
    }
    bool usable() const { return usable_; }

private:
    bool usable_ = false;
    bool owned_ = false;
};

// The path in the form that CreateFileW takes whatever its length: a full
// path with the \\?\ prefix (\\?\UNC\ for a share). A device path (\\.\...,
// which a bare CON or NUL also becomes) or one that already has a prefix
// stays as it is.
std::wstring long_path(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    if (full.compare(0, 2, L"\\\\") != 0) return L"\\\\?\\" + full;
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
    return L"\\\\?\\UNC\\" + full.substr(2);
}

bool starts_without_case(const std::wstring& text, std::size_t at, const wchar_t* start) {
    for (std::size_t i = 0; start[i] != L'\0'; ++i)
        if (at + i >= text.size() || towlower(text[at + i]) != start[i]) return false;
    return true;
}

// The long form of `path` when it names a file on a drive or a share, the
// only places a picture may be; empty otherwise. A stored path must not make
// the camera open anything else: a device (\\.\..., which CON, NUL or COM1
// anywhere in a path also become) may act on being opened, and a server's
// named pipe or mailslot (\\server\pipe\..., \\server\mailslot\...)
// connects to whoever serves it.
std::wstring disk_file_path(const std::string& path) {
    const std::wstring wide = widen(path);
    if (wide.empty()) return {};
    const std::wstring full = long_path(wide);
    if (full.size() > 6 && full.compare(0, 4, L"\\\\?\\") == 0 && full[5] == L':' && full[6] == L'\\') return full;
    if (full.compare(0, 8, L"\\\\?\\UNC\\") != 0) return {};
    const std::size_t server_end = full.find(L'\\', 8);
    if (server_end == std::wstring::npos || server_end == 8) return {};
    if (starts_without_case(full, server_end + 1, L"pipe\\") || starts_without_case(full, server_end + 1, L"mailslot\\"))
        return {};
    return full;
}

// The whole file at `path` if it is a file on a disk of a sensible size.
// Devices, pipes and folders are refused before anything is read from them,
// so nothing here waits for a writer that never comes.
std::optional<std::vector<std::uint8_t>> read_disk_file(const std::string& path) {
    const std::wstring full = disk_file_path(path);
    if (full.empty()) return std::nullopt;
    // FILE_FLAG_BACKUP_SEMANTICS would open a folder; without it a folder
    // fails to open, and the attribute check below catches what remains.
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueHandle file(
        CreateFileW(full.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > largest_file) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // The file may shrink while it is read: keep what arrived.
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
        if (!ReadFile(file.get(), bytes.data() + done, want, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

std::optional<Image> decode_with(IWICImagingFactory* factory, const std::uint8_t* data, std::size_t size) {
    // A photo is stored as the camera was held and marked with how to turn
    // it. Windows' own flip-rotator would turn it, but Wine's turns nothing
    // and mirrors only top to bottom, so the picture is turned here.
    const int orientation = stored_orientation(data, size);
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size)))) {
        return std::nullopt;
    }
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.put()))) {
        return std::nullopt;
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.put()))) return std::nullopt;
    UINT width = 0;
    UINT height = 0;
    if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0 ||
        static_cast<std::uint64_t>(width) * height > most_pixels) {
        return std::nullopt;
    }

    // Premultiplied alpha is the picture over black; scaling after the
    // conversion weighs transparent pixels as black too.
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    ComPtr<IWICBitmapSource> source(converter.detach());

    // The size to cover is the upright one.
    const UINT shown_width = turns_sideways(orientation) ? height : width;
    const UINT shown_height = turns_sideways(orientation) ? width : height;
    const double scale =
        std::max(static_cast<double>(cover_width) / shown_width, static_cast<double>(cover_height) / shown_height);
    if (scale < 1.0) {
        const auto scaled_width = static_cast<UINT>(std::max(1.0, width * scale + 0.5));
        const auto scaled_height = static_cast<UINT>(std::max(1.0, height * scale + 0.5));
        ComPtr<IWICBitmapScaler> scaler;
        if (FAILED(factory->CreateBitmapScaler(scaler.put())) ||
            FAILED(scaler->Initialize(source.get(), scaled_width, scaled_height, WICBitmapInterpolationModeFant))) {
            return std::nullopt;
        }
        source = ComPtr<IWICBitmapSource>(scaler.detach());
        width = scaled_width;
        height = scaled_height;
    }

    Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    try {
        image.pixels.resize(image.stride() * height);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (FAILED(source->CopyPixels(nullptr, static_cast<UINT>(image.stride()), static_cast<UINT>(image.pixels.size()),
                                  image.pixels.data()))) {
        return std::nullopt;
    }
    try {
        show_upright(image, orientation);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return image;
}

std::optional<Image> decode(const std::uint8_t* data, std::size_t size) {
    ComScope com;
    if (!com.usable()) return std::nullopt;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                factory.put_void()))) {
        return std::nullopt;
    }
    // Every interface is released before COM is undone.
    return decode_with(factory.get(), data, size);
}

// The built-in picture's resource, as zelcam.rc numbers the same picture in
// the tool.
constexpr int builtin_resource = 1001;

Image decode_builtin() {
    const HMODULE module = this_module();
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(builtin_resource), MAKEINTRESOURCEW(10));
    const HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    const DWORD size = resource != nullptr ? SizeofResource(module, resource) : 0;
    if (data != nullptr && size > 0) {
        if (auto image = decode(static_cast<const std::uint8_t*>(data), size)) return std::move(*image);
    }
    // Only a broken build or a system without WIC gets here: show the
    // picture's field colour rather than nothing.
    Image field;
    field.width = 16;
    field.height = 9;
    for (int i = 0; i < field.width * field.height; ++i) {
        field.pixels.insert(field.pixels.end(), {0x42, 0x1B, 0x0C, 0xFF});
    }
    return field;
}

} // namespace

std::optional<Image> load_picture_file(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const auto bytes = read_disk_file(path);
    if (!bytes) return std::nullopt;
    return decode(bytes->data(), bytes->size());
}

std::optional<PictureStamp> picture_stamp(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const std::wstring full = disk_file_path(path);
    if (full.empty()) return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    PictureStamp stamp;
    stamp.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    stamp.written = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    return stamp;
}

const Image& builtin_picture() {
    // Never destroyed: a frame source's worker that outlives its source may
    // still use it while the process ends.
    static const Image* const picture = new Image(decode_builtin());
    return *picture;
}

} // namespace zelcam_camera

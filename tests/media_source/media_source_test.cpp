// The camera's Media Foundation source as programs and Frame Server use it:
// its class made with CoCreateInstance (registered for the machine while
// the program runs), its activate, and the source read with Media
// Foundation's source reader in every type and size. What Wine's reader
// never asks but Frame Server does is called directly: the attributes,
// Pause, IKsControl, IMFGetService, the allocator it is given, tokens and
// times of samples asked for with RequestSample, Start and Stop many
// times, Shutdown while streaming.
// Without an agent the frames are the built-in picture at level 0; one frame
// of each type is saved as a PNG in camera_frames/ of the build tree.
#include <gtest/gtest.h>

#define STRSAFE_NO_DEPRECATE
#include <windows.h>

// Before ks.h, which otherwise declares parts of them its own way.
#include <strmif.h>

#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "camera_identity.h"
#include "com_ptr.h"
#include "frame_readback.h"
#include "library_threads.h"
#include "mf_declarations.h"
#include "render.h"
#include "sample_bytes.h"
#include "test_files.h"
#include "wic_files.h"
#include "wide_text.h"

using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;

namespace {

const CLSID source_clsid = ZELCAM_MEDIA_SOURCE_CLSID_INIT;
constexpr LONGLONG interval = 333333; // 30 frames a second, in 100 ns

// ---- The types the stream must offer, in order, from their definitions ----

struct Row {
    const char* name;
    GUID subtype;
    PixelFormat pixel;
    UINT32 width;
    UINT32 height;
    UINT32 stride; // bytes from one row of the first plane to the next, top-down
    UINT32 bytes;
};

std::vector<Row> expected_rows() {
    struct Kind {
        const char* name;
        GUID subtype;
        PixelFormat pixel;
        UINT32 bytes_per_pixel_row; // per pixel of a row, times 2
        UINT32 bits;
    };
    const Kind kinds[] = {
        {"nv12", MFVideoFormat_NV12, PixelFormat::nv12, 2, 12},
        {"yuy2", MFVideoFormat_YUY2, PixelFormat::yuy2, 4, 16},
        {"rgb32", MFVideoFormat_RGB32, PixelFormat::rgb32, 8, 32},
    };
    const UINT32 sizes[][2] = {{1920, 1080}, {1280, 720}, {640, 480}};
    std::vector<Row> rows;
    for (const auto& kind : kinds)
        for (const auto& size : sizes)
            rows.push_back({kind.name, kind.subtype, kind.pixel, size[0], size[1],
                            size[0] * kind.bytes_per_pixel_row / 2, size[0] * size[1] * kind.bits / 8});
    return rows;
}

FrameFormat format_of(const Row& row) {
    return {row.pixel, static_cast<int>(row.width), static_cast<int>(row.height)};
}

std::string label(const Row& row) {
    return std::string(row.name) + "_" + std::to_string(row.width) + "x" + std::to_string(row.height);
}

// ---- The class registered for the machine while the program runs ----

// Wine's COM reads classes from HKLM\Software\Classes only. The key is
// written as the installer writes it: the library beside this program,
// ThreadingModel Both.
class MachineClass {
public:
    MachineClass() {
        HKEY server = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (key_ + L"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &server, nullptr) != ERROR_SUCCESS)
            return;
        created_ = true;
        const std::wstring library = widen(test_support::own_folder() + "zelcam.dll");
        const std::wstring model = L"Both";
        ok_ = set(server, nullptr, library) && set(server, L"ThreadingModel", model);
        RegCloseKey(server);
    }
    ~MachineClass() {
        if (created_) RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }
    bool ok() const { return ok_; }

private:
    static bool set(HKEY key, const wchar_t* name, const std::wstring& text) {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    const std::wstring key_ = std::wstring(L"Software\\Classes\\CLSID\\") + ZELCAM_MEDIA_SOURCE_CLSID_TEXT;
    bool created_ = false;
    bool ok_ = false;
};

struct Shared {
    std::unique_ptr<MachineClass> registration;
    zelcam::picture::Image builtin;
};
Shared* shared = nullptr;

class SourceEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
        shared = new Shared;
        shared->registration = std::make_unique<MachineClass>();
        ASSERT_TRUE(shared->registration->ok());
        auto builtin = camera_host::decode_picture(test_support::windows_path(ZELCAM_BUILTIN_PICTURE));
        ASSERT_TRUE(builtin.has_value());
        shared->builtin = std::move(*builtin);
    }
    void TearDown() override {
        delete shared;
        shared = nullptr;
        MFShutdown();
        CoUninitialize();
    }
};
const auto* const environment = testing::AddGlobalTestEnvironment(new SourceEnvironment);

// ---- The library as COM loaded it ----

HMODULE library() { return GetModuleHandleW(L"zelcam.dll"); }

std::size_t library_threads() { return camera_host::threads_begun_in(library()); }

// Polls for up to `ms` until the library runs no thread of its own.
bool library_threads_end(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (library_threads() != 0) {
        if (GetTickCount64() > end) return false;
        Sleep(10);
    }
    return true;
}

// Polls for up to `ms` until a thread of the library runs: one just made may
// not be listed (with its start) at once.
bool library_thread_runs(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (library_threads() == 0) {
        if (GetTickCount64() > end) return false;
        Sleep(5);
    }
    return true;
}

HRESULT can_unload_now() {
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    const auto call = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(library(), "DllCanUnloadNow")));
    return call != nullptr ? call() : E_FAIL;
}

ComPtr<IMFActivate> new_activate() {
    ComPtr<IMFActivate> activate;
    CoCreateInstance(source_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFActivate, activate.put_void());
    return activate;
}

ComPtr<IMFMediaSource> new_source() {
    ComPtr<IMFMediaSource> source;
    if (auto activate = new_activate()) activate->ActivateObject(IID_IMFMediaSource, source.put_void());
    return source;
}

// ---- Frames ----

std::vector<std::uint8_t> expected_frame(const Row& row) {
    const FrameFormat format = format_of(row);
    std::vector<std::uint8_t> frame(zelcam::picture::frame_bytes(format));
    zelcam::picture::render_frame(shared->builtin, 0, format, frame.data());
    if (row.pixel == PixelFormat::rgb32) {
        // The camera's own RGB is bottom-up; Media Foundation's with a
        // positive stride is top-down.
        std::vector<std::uint8_t> flipped(frame.size());
        const std::size_t line = row.width * 4;
        for (UINT32 y = 0; y < row.height; ++y)
            std::copy_n(frame.data() + (row.height - 1 - y) * line, line, flipped.data() + y * line);
        frame.swap(flipped);
    }
    return frame;
}

// Index of the first byte where `a` and `b` differ, or -1 when equal.
long long first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return static_cast<long long>(std::min(a.size(), b.size()));
    const auto at = std::mismatch(a.begin(), a.end(), b.begin());
    return at.first == a.end() ? -1 : static_cast<long long>(at.first - a.begin());
}

// ---- Events ----

// The next event of `generator` within `ms` milliseconds; empty when none came.
ComPtr<IMFMediaEvent> next_event(IMFMediaEventGenerator* generator, DWORD ms = 2000) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        ComPtr<IMFMediaEvent> event;
        const HRESULT result = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
        if (result == S_OK) return event;
        if (result != MF_E_NO_EVENTS_AVAILABLE || GetTickCount64() > end) return {};
        SwitchToThread();
    }
}

MediaEventType type_of(IMFMediaEvent* event) {
    MediaEventType type = MEUnknown;
    if (event != nullptr) event->GetType(&type);
    return type;
}

ComPtr<IUnknown> unknown_of(IMFMediaEvent* event) {
    ComPtr<IUnknown> value;
    PROPVARIANT variant;
    PropVariantInit(&variant);
    if (event != nullptr && SUCCEEDED(event->GetValue(&variant)) && variant.vt == VT_UNKNOWN)
        value = ComPtr<IUnknown>::share(variant.punkVal);
    PropVariantClear(&variant);
    return value;
}

// Starts `source` in `row`'s type (the current one when null) and returns
// its stream, after the events Start must send: MENewStream or
// MEUpdatedStream and MESourceStarted from the source, MEStreamStarted from
// the stream.
ComPtr<IMFMediaStream> start(IMFMediaSource* source, MediaEventType stream_event, const Row* row = nullptr) {
    ComPtr<IMFPresentationDescriptor> presentation;
    EXPECT_EQ(source->CreatePresentationDescriptor(presentation.put()), S_OK);
    if (!presentation) return {};
    if (row != nullptr) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> descriptor;
        ComPtr<IMFMediaTypeHandler> handler;
        ComPtr<IMFMediaType> type;
        EXPECT_EQ(presentation->GetStreamDescriptorByIndex(0, &selected, descriptor.put()), S_OK);
        EXPECT_EQ(descriptor->GetMediaTypeHandler(handler.put()), S_OK);
        const auto rows = expected_rows();
        for (DWORD i = 0; i < rows.size(); ++i)
            if (rows[i].pixel == row->pixel && rows[i].width == row->width && rows[i].height == row->height) {
                EXPECT_EQ(handler->GetMediaTypeByIndex(i, type.put()), S_OK);
            }
        EXPECT_EQ(handler->SetCurrentMediaType(type.get()), S_OK);
    }
    PROPVARIANT position;
    PropVariantInit(&position);
    EXPECT_EQ(source->Start(presentation.get(), nullptr, &position), S_OK);
    const auto announced = next_event(source);
    EXPECT_EQ(type_of(announced.get()), stream_event);
    EXPECT_EQ(type_of(next_event(source).get()), MESourceStarted);
    auto stream = unknown_of(announced.get()).query<IMFMediaStream>();
    EXPECT_TRUE(stream);
    if (stream) {
        EXPECT_EQ(type_of(next_event(stream.get()).get()), MEStreamStarted);
    }
    return stream;
}

// A token as Frame Server passes one: any object, identified by pointer.
ComPtr<IUnknown> new_token() {
    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(attributes.put(), 1);
    return attributes.query<IUnknown>();
}

ComPtr<IMFSample> sample_of(IMFMediaEvent* event) {
    return type_of(event) == MEMediaSample ? unknown_of(event).query<IMFSample>() : ComPtr<IMFSample>();
}

// ---- Through the source reader ----

TEST(MediaSource, ReaderSeesEveryTypeInOrderAndReadsTheBuiltInPictureInEach) {
    const auto rows = expected_rows();
    for (DWORD i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(label(row));
        auto source = new_source();
        ASSERT_TRUE(source);
        ComPtr<IMFSourceReader> reader;
        ASSERT_EQ(MFCreateSourceReaderFromMediaSource(source.get(), nullptr, reader.put()), S_OK);
        const auto stream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

        ComPtr<IMFMediaType> type;
        ASSERT_EQ(reader->GetNativeMediaType(stream, i, type.put()), S_OK);
        GUID subtype = GUID_NULL;
        UINT32 width = 0, height = 0, numerator = 0, denominator = 0, aspect_x = 0, aspect_y = 0;
        EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
        EXPECT_TRUE(IsEqualGUID(subtype, row.subtype));
        EXPECT_EQ(MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, row.height);
        EXPECT_EQ(MFGetAttributeRatio(type.get(), MF_MT_FRAME_RATE, &numerator, &denominator), S_OK);
        EXPECT_EQ(numerator, 30u);
        EXPECT_EQ(denominator, 1u);
        EXPECT_EQ(MFGetAttributeRatio(type.get(), MF_MT_PIXEL_ASPECT_RATIO, &aspect_x, &aspect_y), S_OK);
        EXPECT_EQ(aspect_x, 1u);
        EXPECT_EQ(aspect_y, 1u);
        EXPECT_EQ(MFGetAttributeUINT32(type.get(), MF_MT_INTERLACE_MODE, 0), UINT32{MFVideoInterlace_Progressive});
        EXPECT_EQ(MFGetAttributeUINT32(type.get(), MF_MT_DEFAULT_STRIDE, 0), row.stride);
        EXPECT_EQ(MFGetAttributeUINT32(type.get(), MF_MT_SAMPLE_SIZE, 0), row.bytes);
        EXPECT_EQ(MFGetAttributeUINT32(type.get(), MF_MT_FIXED_SIZE_SAMPLES, 0), 1u);
        EXPECT_EQ(MFGetAttributeUINT32(type.get(), MF_MT_ALL_SAMPLES_INDEPENDENT, 0), 1u);
        if (i + 1 == rows.size()) {
            ComPtr<IMFMediaType> beyond;
            EXPECT_EQ(reader->GetNativeMediaType(stream, i + 1, beyond.put()), MF_E_NO_MORE_TYPES);
        }

        ASSERT_EQ(reader->SetCurrentMediaType(stream, nullptr, type.get()), S_OK);
        const auto expected = expected_frame(row);
        LONGLONG previous = 0;
        for (int n = 0; n < 3; ++n) {
            DWORD actual = 0, flags = 0;
            LONGLONG time = 0;
            ComPtr<IMFSample> sample;
            ASSERT_EQ(reader->ReadSample(stream, 0, &actual, &flags, &time, sample.put()), S_OK);
            const LONGLONG now = MFGetSystemTime();
            ASSERT_TRUE(sample) << "flags " << flags;
            EXPECT_EQ(flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM), 0u);
            const auto bytes = camera_host::sample_bytes(sample.get());
            EXPECT_EQ(first_difference(bytes, expected), -1) << "frame " << n << " of " << bytes.size() << " bytes";
            // Times on the system's clock, taken as the sample was made.
            EXPECT_LE(time, now);
            EXPECT_GT(time, now - 10000000);
            EXPECT_GT(time, previous);
            previous = time;
            if (n == 0 && row.width == 640) {
                const auto seen = camera_host::read_back(bytes.data(), format_of(row), false);
                EXPECT_TRUE(camera_host::save_frame_png(widen(test_support::own_folder() + "..\\camera_frames"),
                                                        "media_source_" + label(row), seen));
            }
        }
        // Wine 8's reader deadlocks when its last reference goes inside one
        // of its own work items (it then waits for that item to end): give
        // the items of the last read time to finish, so that the last
        // reference is this one.
        Sleep(200);
        reader.reset();
        // Media Foundation's reader shuts the source down as it goes.
        DWORD characteristics = 0;
        EXPECT_EQ(source->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
    }
    EXPECT_TRUE(library_threads_end(1000));
    EXPECT_EQ(can_unload_now(), S_OK);
}

// ---- What Frame Server asks directly ----

TEST(MediaSource, AnswersFrameServersQuestions) {
    auto source = new_source();
    ASSERT_TRUE(source);
    DWORD characteristics = 0;
    EXPECT_EQ(source->GetCharacteristics(&characteristics), S_OK);
    EXPECT_EQ(characteristics & MFMEDIASOURCE_IS_LIVE, DWORD{MFMEDIASOURCE_IS_LIVE});

    const auto extended = source.query<IMFMediaSourceEx>();
    ASSERT_TRUE(extended);
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(extended->GetSourceAttributes(attributes.put()), S_OK);
    GUID value = GUID_NULL;
    EXPECT_EQ(attributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &value), S_OK);
    EXPECT_TRUE(IsEqualGUID(value, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID));

    ComPtr<IMFAttributes> stream_attributes;
    ASSERT_EQ(extended->GetStreamAttributes(0, stream_attributes.put()), S_OK);
    EXPECT_EQ(stream_attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &value), S_OK);
    EXPECT_TRUE(IsEqualGUID(value, PINNAME_VIDEO_CAPTURE));
    const struct {
        const char* name;
        GUID key;
        UINT32 value;
    } numbers[] = {
        {"stream id", MF_DEVICESTREAM_STREAM_ID, 0},
        {"shared", MF_DEVICESTREAM_FRAMESERVER_SHARED, 1},
        {"frame source types", MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, MFFrameSourceTypes_Color},
    };
    for (const auto& number : numbers) {
        UINT32 got = 0xFFFFFFFFu;
        EXPECT_EQ(stream_attributes->GetUINT32(number.key, &got), S_OK) << number.name;
        EXPECT_EQ(got, number.value) << number.name;
    }
    ComPtr<IMFAttributes> none;
    EXPECT_EQ(extended->GetStreamAttributes(1, none.put()), MF_E_INVALIDSTREAMNUMBER);
    // The same attributes on the stream's descriptor, where the reader and
    // Frame Server also look.
    ComPtr<IMFPresentationDescriptor> presentation;
    ASSERT_EQ(source->CreatePresentationDescriptor(presentation.put()), S_OK);
    DWORD streams = 0;
    EXPECT_EQ(presentation->GetStreamDescriptorCount(&streams), S_OK);
    EXPECT_EQ(streams, 1u);
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> descriptor;
    ASSERT_EQ(presentation->GetStreamDescriptorByIndex(0, &selected, descriptor.put()), S_OK);
    EXPECT_TRUE(selected);
    EXPECT_EQ(MFGetAttributeUINT32(descriptor.get(), MF_DEVICESTREAM_FRAMESERVER_SHARED, 0), 1u);

    EXPECT_EQ(source->Pause(), MF_E_INVALID_STATE_TRANSITION);

    ComPtr<IKsControl> ks;
    ASSERT_EQ(source->QueryInterface(IID_IKsControl, ks.put_void()), S_OK);
    // Two sets a camera often serves and one no one does.
    const GUID sets[] = {PROPSETID_VIDCAP_CAMERACONTROL, PROPSETID_VIDCAP_VIDEOPROCAMP,
                         {0x5bd1a3e7, 0x0b4f, 0x4a39, {0x9c, 0x2d, 0x61, 0x7e, 0x80, 0x14, 0xc3, 0x5a}}};
    for (const GUID& set : sets) {
        KSPROPERTY property{};
        property.Set = set;
        property.Id = 1;
        property.Flags = KSPROPERTY_TYPE_GET;
        ULONG data = 0, returned = 7;
        EXPECT_EQ(ks->KsProperty(&property, sizeof property, &data, sizeof data, &returned),
                  HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
        EXPECT_EQ(returned, 0u);
        KSMETHOD method = property;
        EXPECT_EQ(ks->KsMethod(&method, sizeof method, &data, sizeof data, &returned),
                  HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
        KSEVENT event = property;
        EXPECT_EQ(ks->KsEvent(&event, sizeof event, &data, sizeof data, &returned),
                  HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
    }
    const auto service = source.query<IMFGetService>();
    ASSERT_TRUE(service);
    ComPtr<IUnknown> got;
    EXPECT_EQ(service->GetService(MF_RATE_CONTROL_SERVICE, IID_IMFRateControl, got.put_void()),
              MF_E_UNSUPPORTED_SERVICE);
    EXPECT_FALSE(got);

    // Creation is cheap: a source made and asked all this runs no thread.
    EXPECT_EQ(library_threads(), 0u);

    auto stream = start(source.get(), MENewStream);
    ASSERT_TRUE(stream);
    const auto stream2 = stream.query<IMFMediaStream2>();
    ASSERT_TRUE(stream2);
    MF_STREAM_STATE state = MF_STREAM_STATE_STOPPED;
    EXPECT_EQ(stream2->GetStreamState(&state), S_OK);
    EXPECT_EQ(state, MF_STREAM_STATE_RUNNING);
    EXPECT_EQ(stream2->SetStreamState(MF_STREAM_STATE_PAUSED), MF_E_INVALID_STATE_TRANSITION);
    ComPtr<IMFMediaSource> owner;
    EXPECT_EQ(stream->GetMediaSource(owner.put()), S_OK);
    EXPECT_EQ(owner.get(), source.get());
    EXPECT_EQ(stream2->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
    EXPECT_EQ(type_of(next_event(stream.get()).get()), MEStreamStopped);
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
    EXPECT_EQ(stream2->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
    EXPECT_EQ(type_of(next_event(stream.get()).get()), MEStreamStarted);
    EXPECT_EQ(stream->RequestSample(nullptr), S_OK);
    EXPECT_TRUE(sample_of(next_event(stream.get()).get()));
    EXPECT_EQ(source->Pause(), MF_E_INVALID_STATE_TRANSITION);

    ComPtr<IMFSampleAllocatorControl> allocator_control;
    ASSERT_EQ(source->QueryInterface(__uuidof(IMFSampleAllocatorControl), allocator_control.put_void()), S_OK);
    EXPECT_EQ(source->Shutdown(), S_OK);
    // After Shutdown every call answers MF_E_SHUTDOWN.
    ComPtr<IMFMediaEvent> event;
    ComPtr<IMFPresentationDescriptor> late;
    PROPVARIANT position;
    PropVariantInit(&position);
    KSPROPERTY property{};
    ULONG returned = 0;
    ComPtr<IMFMediaSource> gone;
    const struct {
        const char* call;
        HRESULT result;
    } after[] = {
        {"GetCharacteristics", source->GetCharacteristics(&characteristics)},
        {"CreatePresentationDescriptor", source->CreatePresentationDescriptor(late.put())},
        {"Start", source->Start(presentation.get(), nullptr, &position)},
        {"Stop", source->Stop()},
        {"Pause", source->Pause()},
        {"Shutdown", source->Shutdown()},
        {"GetEvent", source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put())},
        {"QueueEvent", source->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr)},
        {"GetSourceAttributes", extended->GetSourceAttributes(attributes.put())},
        {"GetStreamAttributes", extended->GetStreamAttributes(0, attributes.put())},
        {"KsProperty", ks->KsProperty(&property, sizeof property, nullptr, 0, &returned)},
        {"GetService", service->GetService(MF_RATE_CONTROL_SERVICE, IID_IMFRateControl, got.put_void())},
        {"RequestSample", stream->RequestSample(nullptr)},
        {"stream GetEvent", stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put())},
        {"GetMediaSource", stream->GetMediaSource(gone.put())},
        {"SetStreamState", stream2->SetStreamState(MF_STREAM_STATE_RUNNING)},
        {"SetDefaultAllocator", allocator_control->SetDefaultAllocator(0, nullptr)},
    };
    for (const auto& call : after) EXPECT_EQ(call.result, MF_E_SHUTDOWN) << call.call;
    EXPECT_EQ(library_threads(), 0u);
}

TEST(MediaSource, TakesTheSampleAllocatorItIsGiven) {
    auto source = new_source();
    ASSERT_TRUE(source);
    ComPtr<IMFSampleAllocatorControl> control;
    ASSERT_EQ(source->QueryInterface(__uuidof(IMFSampleAllocatorControl), control.put_void()), S_OK);
    DWORD input = 7;
    MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_DoesNotAllocate;
    EXPECT_EQ(control->GetAllocatorUsage(0, &input, &usage), S_OK);
    EXPECT_EQ(usage, MFSampleAllocatorUsage_UsesCustomAllocator);
    EXPECT_EQ(control->GetAllocatorUsage(1, &input, &usage), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(control->SetDefaultAllocator(1, nullptr), MF_E_INVALIDSTREAMNUMBER);

    ComPtr<IMFVideoSampleAllocatorEx> given;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, given.put_void()), S_OK);
    ASSERT_EQ(control->SetDefaultAllocator(0, given.get()), S_OK);
    EXPECT_EQ(control->GetAllocatorUsage(0, &input, &usage), S_OK);
    EXPECT_EQ(usage, MFSampleAllocatorUsage_UsesProvidedAllocator);
    EXPECT_EQ(input, 0u);

    const auto rows = expected_rows();
    const Row& row = rows[2]; // NV12 640x480
    auto stream = start(source.get(), MENewStream, &row);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
    auto sample = sample_of(next_event(stream.get()).get());
    ASSERT_TRUE(sample);
    EXPECT_EQ(first_difference(camera_host::sample_bytes(sample.get()), expected_frame(row)), -1);
    // The sample is one of the given allocator's: one fewer of its own is free.
    const auto pool = given.query<IMFVideoSampleAllocatorCallback>();
    ASSERT_TRUE(pool);
    LONG free_before = -1, free_after = -1;
    EXPECT_EQ(pool->GetFreeSampleCount(&free_before), S_OK);
    sample.reset();
    // Back in the pool once the stream's thread has let go of it too.
    const ULONGLONG end = GetTickCount64() + 1000;
    do {
        EXPECT_EQ(pool->GetFreeSampleCount(&free_after), S_OK);
    } while (free_after != free_before + 1 && GetTickCount64() < end && (Sleep(5), true));
    EXPECT_EQ(free_after, free_before + 1);
    EXPECT_GT(free_after, 0);
    EXPECT_EQ(source->Shutdown(), S_OK);
    // Left to its owner as it was: it still gives samples.
    ComPtr<IMFSample> owners;
    EXPECT_EQ(given->AllocateSample(owners.put()), S_OK);
}

TEST(MediaSource, SamplesCarryTheirTokensAndIncreasingSystemTimesAtThirtyASecond) {
    auto source = new_source();
    ASSERT_TRUE(source);
    auto stream = start(source.get(), MENewStream);
    ASSERT_TRUE(stream);
    // Requests kept eight ahead, as a client that holds a few buffers keeps
    // them: each sample keeps its request's token (none when the request had
    // none), and its time lies on the system clock between its request and
    // its arrival, later than the one before by at least half an interval.
    constexpr int count = 30;
    constexpr int ahead = 8;
    std::vector<ComPtr<IUnknown>> tokens;
    std::vector<LONGLONG> asked;
    const auto ask = [&](int n) {
        tokens.push_back(n % 5 == 4 ? ComPtr<IUnknown>() : new_token());
        asked.push_back(MFGetSystemTime());
        return stream->RequestSample(tokens.back().get());
    };
    for (int n = 0; n < ahead; ++n) ASSERT_EQ(ask(n), S_OK) << n;
    LONGLONG previous = 0;
    LONGLONG first = 0;
    for (int n = 0; n < count; ++n) {
        const auto sample = sample_of(next_event(stream.get()).get());
        const LONGLONG now = MFGetSystemTime();
        ASSERT_TRUE(sample) << n;
        if (n + ahead < count) {
            ASSERT_EQ(ask(n + ahead), S_OK) << n + ahead;
        }
        const auto at = static_cast<std::size_t>(n);
        ComPtr<IUnknown> token;
        const HRESULT found = sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, token.put_void());
        if (tokens[at]) {
            EXPECT_EQ(found, S_OK) << n;
            EXPECT_EQ(token.get(), tokens[at].get()) << n;
        } else {
            EXPECT_EQ(found, MF_E_ATTRIBUTENOTFOUND) << n;
        }
        LONGLONG time = 0, duration = 0;
        EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
        EXPECT_EQ(sample->GetSampleDuration(&duration), S_OK);
        EXPECT_EQ(duration, interval);
        EXPECT_LE(time, now);
        EXPECT_GE(time, asked[at]);
        if (n > 0) {
            EXPECT_GE(time - previous, interval / 2) << n;
        }
        if (n == 0) first = time;
        previous = time;
    }
    // Paced, not sent as fast as they were asked for.
    EXPECT_GE(previous - first, (count - 1) * interval - interval / 2);
    std::printf("[ figure ] %d samples, asked for %d ahead, arrived over %.1f ms (%.1f ms at 30 a second)\n", count, ahead,
                static_cast<double>(previous - first) / 10000.0, (count - 1) * 1000.0 / 30.0);
    // Beyond the waiting requests the stream takes no more.
    int accepted = 0;
    HRESULT refused = S_OK;
    for (int n = 0; n < 100 && SUCCEEDED(refused); ++n)
        if (SUCCEEDED(refused = stream->RequestSample(nullptr))) ++accepted;
    EXPECT_EQ(refused, MF_E_NOTACCEPTING);
    EXPECT_LT(accepted, 100);
    EXPECT_EQ(source->Shutdown(), S_OK);
    EXPECT_EQ(library_threads(), 0u);
}

// The source's cost per frame at 1080p NV12: from RequestSample to the
// sample on the stream's queue, the copy included, each request made once
// the sample is due, so that no pacing wait is counted. A figure for the
// output, not a check: Wine's thread wake-up is part of it.
TEST(MediaSource, CostPerFrameAt1080pNv12) {
    auto source = new_source();
    ASSERT_TRUE(source);
    const auto rows = expected_rows();
    auto stream = start(source.get(), MENewStream, &rows[0]);
    ASSERT_TRUE(stream);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> ms;
    for (int n = 0; n < 40; ++n) {
        Sleep(40);
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
        ComPtr<IMFMediaEvent> event;
        for (HRESULT result = MF_E_NO_EVENTS_AVAILABLE; result == MF_E_NO_EVENTS_AVAILABLE;)
            result = stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
        QueryPerformanceCounter(&after);
        ASSERT_TRUE(sample_of(event.get())) << n;
        if (n >= 5) // the first ones render the fallback picture
            ms.push_back(static_cast<double>(after.QuadPart - before.QuadPart) * 1000.0 /
                         static_cast<double>(frequency.QuadPart));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("[ figure ] 1080p NV12, RequestSample to sample queued: median %.3f ms, fastest %.3f ms, "
                "slowest %.3f ms over %zu frames\n",
                ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
    EXPECT_EQ(source->Shutdown(), S_OK);
}

TEST(MediaSource, StartsAndStopsTwoHundredTimesInEveryType) {
    auto source = new_source();
    ASSERT_TRUE(source);
    const auto rows = expected_rows();
    ComPtr<IMFMediaStream> first;
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        const Row& row = rows[static_cast<std::size_t>(n) % rows.size()];
        auto stream = start(source.get(), n == 0 ? MENewStream : MEUpdatedStream, &row);
        ASSERT_TRUE(stream);
        if (n == 0) first = stream;
        EXPECT_EQ(stream.get(), first.get()); // one stream, updated
        if (n % 20 == 0) {
            // A sample in the type just started, then one left pending at Stop.
            ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
            const auto sample = sample_of(next_event(stream.get()).get());
            ASSERT_TRUE(sample);
            EXPECT_EQ(camera_host::sample_bytes(sample.get()).size(), row.bytes);
            ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
        }
        ASSERT_EQ(source->Stop(), S_OK);
        // No sample of the run may follow MEStreamStopped.
        MediaEventType type = MEUnknown;
        while ((type = type_of(next_event(stream.get()).get())) == MEMediaSample) {
        }
        EXPECT_EQ(type, MEStreamStopped);
        EXPECT_EQ(type_of(next_event(source.get()).get()), MESourceStopped);
        ASSERT_EQ(stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(library_threads(), 0u);
    EXPECT_EQ(source->Shutdown(), S_OK);
}

TEST(MediaSource, ShutdownWhileStreamingEndsEverything) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        auto activate = new_activate();
        ASSERT_TRUE(activate);
        ComPtr<IMFMediaSource> source;
        ASSERT_EQ(activate->ActivateObject(IID_IMFMediaSource, source.put_void()), S_OK);
        ComPtr<IMFMediaSource> again;
        ASSERT_EQ(activate->ActivateObject(IID_IMFMediaSource, again.put_void()), S_OK);
        EXPECT_EQ(again.get(), source.get());
        auto stream = start(source.get(), MENewStream);
        ASSERT_TRUE(stream);
        for (int n = 0; n < 8; ++n) ASSERT_EQ(stream->RequestSample(new_token().get()), S_OK);
        if (round % 2 == 1) Sleep(static_cast<DWORD>(round * 7)); // some samples on their way
        EXPECT_TRUE(library_thread_runs(1000));
        // Half the rounds as the reader does it, half as Frame Server does.
        if (round % 2 == 0) {
            EXPECT_EQ(source->Shutdown(), S_OK);
        } else {
            EXPECT_EQ(activate->ShutdownObject(), S_OK);
        }
        EXPECT_EQ(library_threads(), 0u);
        DWORD characteristics = 0;
        EXPECT_EQ(source->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
        EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
    }
    EXPECT_EQ(can_unload_now(), S_OK);
}

TEST(MediaSource, ReleasedWithoutShutdownStopsItsThread) {
    {
        auto source = new_source();
        ASSERT_TRUE(source);
        auto stream = start(source.get(), MENewStream);
        ASSERT_TRUE(stream);
        ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
        EXPECT_TRUE(library_thread_runs(1000));
        // The client keeps the stream and lets the source go: the stream
        // stops with it and no longer names it.
        source.reset();
        EXPECT_EQ(library_threads(), 0u);
        ComPtr<IMFMediaSource> owner;
        EXPECT_EQ(stream->GetMediaSource(owner.put()), MF_E_SHUTDOWN);
        EXPECT_FALSE(owner);
    }
    EXPECT_EQ(can_unload_now(), S_OK);
}

} // namespace

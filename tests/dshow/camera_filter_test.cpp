// The camera's COM server and source filter, loaded from zelcam.dll as COM
// would load it (DllGetClassObject) and driven the way a graph drives a
// capture source: its interfaces, its 15 capabilities and the format a host
// chooses, and streaming into our own sink filter through each state.
#define STRSAFE_NO_DEPRECATE
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camera_identity.h"
#include "capture_graph.h"
#include "library_threads.h"
#include "com_ptr.h"
#include "media_type.h"
#include "saved_setting.h"
#include "sink_filter.h"
#include "timing_attempts.h"
#include "unique_handle.h"

using camera_host::make_sink;
using camera_host::SinkAllocator;
using camera_host::sink_of;

namespace {

// In units of 100 ns, as DirectShow counts time: 10000000 / 30 rounded down, so 30 frames per
// second.
constexpr REFERENCE_TIME interval = 333333;
const CLSID camera_clsid = ZELCAM_CAMERA_CLSID_INIT;

// The types the camera must offer, in order, described independently of its
// code: subtype FOURCC or RGB, bits per pixel, size.
struct Row {
    const char* name;
    GUID subtype;
    WORD bits;
    // BI_RGB for the two RGB types, the FOURCC itself for the others.
    DWORD compression;
    LONG width;
    LONG height;
    DWORD image_bytes;
};

// Packs four letters with the first in the lowest byte, the order in which they lie in memory on a
// little-endian machine: "YUY2" gives 0x32595559. The array of 5 admits only literals of four
// characters and their closing null.
constexpr DWORD fourcc(const char (&code)[5]) {
    return static_cast<DWORD>(code[0]) | static_cast<DWORD>(code[1]) << 8 | static_cast<DWORD>(code[2]) << 16 |
           static_cast<DWORD>(code[3]) << 24;
}

// DirectShow subtypes made from a FOURCC share one base GUID and differ only in the first field,
// which holds the code.
GUID fourcc_guid(DWORD code) { return GUID{code, 0, 0x10, {0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71}}; }

// The order matters, since tests pick rows by number: the index is 3 * kind + size. Row 8 is kind
// 2, size 2, NV12 at 640x480; row 13 is kind 4, size 1, RGB32 at 1280x720. Inserting a kind or a
// size shifts those numbers.
std::vector<Row> expected_rows() {
    struct Kind {
        const char* name;
        GUID subtype;
        WORD bits;
        DWORD compression;
    };
    const Kind kinds[] = {
        {"I420", fourcc_guid(fourcc("I420")), 12, fourcc("I420")},
        {"YUY2", MEDIASUBTYPE_YUY2, 16, fourcc("YUY2")},
        {"NV12", MEDIASUBTYPE_NV12, 12, fourcc("NV12")},
        {"RGB24", MEDIASUBTYPE_RGB24, 24, BI_RGB},
        {"RGB32", MEDIASUBTYPE_RGB32, 32, BI_RGB},
    };
    // Each width is a multiple of 4, so an RGB24 line of 3 * width bytes ends on the 4-byte
    // boundary that bitmaps require. That is why width * height * bits / 8 holds without padding:
    // 1280x720 at 12 bits is 1382400 bytes.
    const LONG sizes[][2] = {{1920, 1080}, {1280, 720}, {640, 480}};
    std::vector<Row> rows;
    for (const auto& kind : kinds)
        for (const auto& size : sizes)
            rows.push_back({kind.name, kind.subtype, kind.bits, kind.compression, size[0], size[1],
                            static_cast<DWORD>(size[0] * size[1] * kind.bits / 8)});
    return rows;
}

// Keeps COM initialized in the multithreaded apartment for as long as it lives, so it has to
// outlive the COM pointers used beside it.
struct Com {
    Com() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~Com() { CoUninitialize(); }
};

// The library loaded once for the whole program, as COM keeps a server.
struct Server {
    // Has to stay the first member, because the two entry points below are looked up in it as the
    // members are initialized in order. The library is not freed again, so both pointers stay
    // valid until the process ends.
    HMODULE module = LoadLibraryW(L"zelcam.dll");
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    // The step through void* keeps GCC's -Wcast-function-type quiet about a cast between unlike
    // function types.
    GetClassObject get_class_object = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    CanUnloadNow can_unload_now =
        reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
};

// The library is loaded at the first call and not at program start, so a failure to load shows up
// in SetUp as a failed test with its error code.
Server& server() {
    static Server loaded;
    return loaded;
}

// Failure shows as an empty pointer; the HRESULT is dropped, so callers test the pointer.
ComPtr<IClassFactory> factory() {
    ComPtr<IClassFactory> made;
    if (server().get_class_object != nullptr)
        server().get_class_object(camera_clsid, IID_IClassFactory, made.put_void());
    return made;
}

// The factory is released as soon as the if statement ends, so the filter returned does not depend
// on it. Empty when either step failed.
ComPtr<IBaseFilter> new_filter() {
    ComPtr<IBaseFilter> filter;
    if (auto made = factory()) made->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void());
    return filter;
}

// Works for the camera and the sink alike. The result is empty if the filter cannot list its pins
// or has none, so callers check it before use.
ComPtr<IPin> first_pin(IBaseFilter* filter) {
    ComPtr<IEnumPins> pins;
    ComPtr<IPin> pin;
    if (SUCCEEDED(filter->EnumPins(pins.put()))) pins->Next(1, pin.put(), nullptr);
    return pin;
}

// A handed-out media type, freed at the end.
struct HandedType {
    // Stays null when a call hands out nothing, as at the end of a list. Copying is deleted
    // because two owners would free the same block.
    AM_MEDIA_TYPE* type = nullptr;
    HandedType() = default;
    HandedType(const HandedType&) = delete;
    HandedType& operator=(const HandedType&) = delete;
    ~HandedType() { delete_media_type(type); }
    const VIDEOINFOHEADER& info() const { return *reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat); }
};

// A whole media type on the stack whose fields a test changes.
struct OwnType {
    AM_MEDIA_TYPE type{};
    VIDEOINFOHEADER info{};
    // pbFormat points into this very object. A copy would still refer to the info of the original,
    // and the type must not go to free_media_type, since its format block was not allocated by
    // COM. The rectangles stay all zero, which means the whole frame.
    explicit OwnType(const Row& row) {
        type.majortype = MEDIATYPE_Video;
        type.subtype = row.subtype;
        type.bFixedSizeSamples = TRUE;
        type.lSampleSize = row.image_bytes;
        type.formattype = FORMAT_VideoInfo;
        type.cbFormat = sizeof info;
        type.pbFormat = reinterpret_cast<BYTE*>(&info);
        info.AvgTimePerFrame = interval;
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = row.width;
        // Positive, which for RGB means that the bottom row comes first.
        info.bmiHeader.biHeight = row.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = row.bits;
        info.bmiHeader.biCompression = row.compression;
        info.bmiHeader.biSizeImage = row.image_bytes;
    }
};

// The checks of the format type, size and pointer are ASSERTs because the cast below relies on
// them. A failed ASSERT leaves only this helper, marks the test as failed and lets the caller go
// on.
void expect_row(const AM_MEDIA_TYPE& type, const Row& row) {
    EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Video)) << row.name;
    EXPECT_TRUE(IsEqualGUID(type.subtype, row.subtype)) << row.name;
    ASSERT_TRUE(IsEqualGUID(type.formattype, FORMAT_VideoInfo)) << row.name;
    ASSERT_GE(type.cbFormat, sizeof(VIDEOINFOHEADER)) << row.name;
    ASSERT_NE(type.pbFormat, nullptr);
    const auto& info = *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    EXPECT_EQ(info.bmiHeader.biWidth, row.width) << row.name;
    EXPECT_EQ(info.bmiHeader.biHeight, row.height) << row.name;
    EXPECT_EQ(info.bmiHeader.biBitCount, row.bits) << row.name;
    EXPECT_EQ(info.bmiHeader.biCompression, row.compression) << row.name;
    EXPECT_EQ(info.bmiHeader.biSizeImage, row.image_bytes) << row.name;
    EXPECT_EQ(type.lSampleSize, row.image_bytes) << row.name;
    EXPECT_EQ(info.AvgTimePerFrame, interval) << row.name;
}

// The threads of this process that began in zelcam.dll: the camera's own
// (streaming, frames), not those of the test's harness.
std::size_t library_thread_count() { return camera_host::threads_begun_in(server().module); }

// Counts all threads of the process, the harness's included, so a result means something only
// against an earlier one. A failed snapshot gives 0.
std::size_t thread_count() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size has been filled in.
    entry.dwSize = sizeof entry;
    // This kind of snapshot holds the threads of the whole system whatever process it is asked
    // for, hence the comparison of the owner.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

// Gives each test a new filter, its pin and the pin's format interface. The sink members stay
// empty until a test makes a sink, through connect_sink or by itself.
class CameraFilter : public ::testing::Test {
protected:
    // Each step uses what the one before it obtained, so the ASSERTs end the set-up at the first
    // failure.
    void SetUp() override {
        ASSERT_NE(server().module, nullptr) << "zelcam.dll not loaded: " << GetLastError();
        ASSERT_NE(server().get_class_object, nullptr);
        ASSERT_NE(server().can_unload_now, nullptr);
        filter_ = new_filter();
        ASSERT_TRUE(filter_);
        pin_ = first_pin(filter_.get());
        ASSERT_TRUE(pin_);
        config_ = pin_.query<IAMStreamConfig>();
        ASSERT_TRUE(config_);
    }
    // Both filters stop before the pins part, since the camera's pin refuses to disconnect while
    // running. The source goes first, so that it no longer sends when the sink stops. The pointers
    // are tested because this also runs after a failed SetUp and after tests that released the
    // filter themselves.
    void TearDown() override {
        if (filter_) filter_->Stop();
        if (sink_) sink_->Stop();
        if (pin_) pin_->Disconnect();
        if (sink_pin_) sink_pin_->Disconnect();
    }

    // Connects the pin straight to a new sink, outside any graph.
    void connect_sink(SinkAllocator allocator, const AM_MEDIA_TYPE* type = nullptr) {
        // Replaces any sink from an earlier call, whose connection the caller must have undone
        // first. With a null type the two pins agree on one themselves. Its ASSERTs end only this
        // helper, not the test.
        sink_ = make_sink(allocator);
        sink_pin_ = first_pin(sink_.get());
        ASSERT_TRUE(sink_pin_);
        ASSERT_EQ(pin_->Connect(sink_pin_.get(), type), S_OK);
    }

    // Returns the result unchecked, because some tests expect a refusal. The type passed lives
    // only for the length of the call.
    HRESULT set_format(const Row& row) {
        OwnType type(row);
        return config_->SetFormat(&type.type);
    }

    // Declared first so that it is destroyed last: the pointers below must be released before
    // CoUninitialize.
    Com com_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IPin> pin_;
    ComPtr<IAMStreamConfig> config_;
    ComPtr<IBaseFilter> sink_;
    ComPtr<IPin> sink_pin_;
};

TEST_F(CameraFilter, ServerHandsOutOnlyOurClassAndStaysLoadedWhileAnythingLives) {
    ComPtr<IClassFactory> other;
    const CLSID unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_EQ(server().get_class_object(unknown, IID_IClassFactory, other.put_void()), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(other);

    auto made = factory();
    ASSERT_TRUE(made);
    ComPtr<IUnknown> aggregated;
    // The filter merely serves as some outer object. Asking for IUnknown, the one interface COM
    // allows when aggregating, leaves aggregation itself as the only ground for refusal.
    EXPECT_EQ(made->CreateInstance(filter_.get(), IID_IUnknown, aggregated.put_void()), CLASS_E_NOAGGREGATION);
    ComPtr<IUnknown> wrong;
    // IClassFactory belongs to the factory and not to the filter it makes, so the filter is made
    // and then fails the query.
    EXPECT_EQ(made->CreateInstance(nullptr, IID_IClassFactory, wrong.put_void()), E_NOINTERFACE);

    // Everything this test made so far is alive: the library must stay.
    EXPECT_EQ(server().can_unload_now(), S_FALSE);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin_->EnumMediaTypes(types.put()), S_OK);
    // From here on the references are dropped one after another, so that each check below names
    // what still holds the library. The fixture's own pointers go too, and TearDown then finds
    // them empty.
    ASSERT_EQ(made->LockServer(TRUE), S_OK);
    made.reset();
    config_.reset();
    pin_.reset();
    filter_.reset();
    EXPECT_EQ(server().can_unload_now(), S_FALSE) << "an enumerator and a lock still live";
    types.reset();
    EXPECT_EQ(server().can_unload_now(), S_FALSE) << "a lock is still held";
    auto again = factory();
    ASSERT_TRUE(again);
    // The lock was taken through a factory that is gone and is undone through a new one: the count
    // belongs to the server, not to the factory object.
    ASSERT_EQ(again->LockServer(FALSE), S_OK);
    again.reset();
    // S_OK needs every object of the library in this process to be gone, so an object leaked by an
    // earlier test would show here too.
    EXPECT_EQ(server().can_unload_now(), S_OK);
}

TEST_F(CameraFilter, AnswersTheInterfacesOfACaptureSource) {
    struct Asked {
        const char* name;
        IID iid;
        // Whether the filter and the pin must answer; the three interfaces at the end of the table
        // must be refused by both.
        bool filter;
        bool pin;
    };
    const Asked asked[] = {
        {"IBaseFilter", IID_IBaseFilter, true, false},     {"IMediaFilter", IID_IMediaFilter, true, false},
        {"IPersist", IID_IPersist, true, false},           {"IAMFilterMiscFlags", IID_IAMFilterMiscFlags, true, false},
        {"IPin", IID_IPin, false, true},                   {"IKsPropertySet", IID_IKsPropertySet, false, true},
        {"IAMStreamConfig", IID_IAMStreamConfig, false, true}, {"IQualityControl", IID_IQualityControl, false, true},
        {"IAMPushSource", IID_IAMPushSource, false, true}, {"IAMLatency", IID_IAMLatency, false, true},
        {"IMemInputPin", IID_IMemInputPin, false, false},  {"IAMVideoProcAmp", IID_IAMVideoProcAmp, false, false},
        {"IAMCameraControl", IID_IAMCameraControl, false, false},
    };
    for (const auto& row : asked) {
        ComPtr<IUnknown> answer;
        EXPECT_EQ(SUCCEEDED(filter_->QueryInterface(row.iid, answer.put_void())), row.filter) << "filter " << row.name;
        EXPECT_EQ(SUCCEEDED(pin_->QueryInterface(row.iid, answer.put_void())), row.pin) << "pin " << row.name;
    }

    EXPECT_EQ(filter_.query<IAMFilterMiscFlags>()->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE));
    CLSID clsid{};
    ASSERT_EQ(filter_->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, camera_clsid));

    // One output pin, "Capture", found by its id too.
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter_->EnumPins(pins.put()), S_OK);
    IPin* all[2] = {};
    ULONG fetched = 0;
    // Asking for two pins shows that there is exactly one: S_FALSE says fewer came than were asked
    // for, and fetched says how many.
    EXPECT_EQ(pins->Next(2, all, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    // Takes over the reference that Next added, so that it is released even if a later ASSERT ends
    // the test.
    ComPtr<IPin> listed(all[0]);
    PIN_INFO info{};
    ASSERT_EQ(listed->QueryPinInfo(&info), S_OK);
    // QueryPinInfo adds a reference to the owning filter, which the caller has to release; this
    // pointer does it.
    ComPtr<IBaseFilter> owner(info.pFilter);
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_STREQ(info.achName, L"Capture");
    EXPECT_EQ(owner.get(), filter_.get());
    ComPtr<IPin> found;
    ASSERT_EQ(filter_->FindPin(L"Capture", found.put()), S_OK);
    EXPECT_EQ(found.get(), listed.get());
    EXPECT_EQ(filter_->FindPin(L"Preview", found.put()), VFW_E_NOT_FOUND);

    // The capture category, which the capture graph builder asks for.
    auto properties = pin_.query<IKsPropertySet>();
    GUID category{};
    DWORD returned = 0;
    EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                              &returned),
              S_OK);
    EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_CAPTURE));
    EXPECT_EQ(returned, sizeof(GUID));
    // The category is a GUID of 16 bytes, so a buffer of 4 cannot hold it.
    EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 4, &returned),
              E_UNEXPECTED);
    // The right property set with a property the pin does not have. The next call gives a GUID
    // that is no property set at all, and the two must fail with different codes.
    EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_MEDIUM, nullptr, 0, &category, sizeof category,
                              &returned),
              E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(properties->Get(PIN_CATEGORY_CAPTURE, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                              &returned),
              E_PROP_SET_UNSUPPORTED);
    DWORD support = 0;
    EXPECT_EQ(properties->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
    EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET));
    EXPECT_TRUE(FAILED(properties->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                                       sizeof category)));
}

TEST_F(CameraFilter, ListsFifteenCapabilitiesAndSendsTheFirstUntilAnotherIsChosen) {
    const auto rows = expected_rows();
    int count = 0;
    int size = 0;
    ASSERT_EQ(config_->GetNumberOfCapabilities(&count, &size), S_OK);
    ASSERT_EQ(count, 15);
    ASSERT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    for (int i = 0; i < count; ++i) {
        // The position is part of the check: hosts address capabilities by index, and index 0 is
        // also the default format.
        const Row& row = rows[static_cast<std::size_t>(i)];
        HandedType type;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(config_->GetStreamCaps(i, &type.type, reinterpret_cast<BYTE*>(&caps)), S_OK) << i;
        expect_row(*type.type, row);
        EXPECT_TRUE(IsEqualGUID(caps.guid, FORMAT_VideoInfo)) << row.name;
        EXPECT_EQ(caps.MinOutputSize.cx, row.width) << row.name;
        EXPECT_EQ(caps.MaxOutputSize.cy, row.height) << row.name;
        EXPECT_EQ(caps.MinFrameInterval, interval) << row.name;
        EXPECT_EQ(caps.MaxFrameInterval, interval) << row.name;
        EXPECT_EQ(pin_->QueryAccept(type.type), S_OK) << row.name;
    }
    HandedType none;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    // One past the end is the normal end of a listing and a success code, while a negative index
    // is an error.
    EXPECT_EQ(config_->GetStreamCaps(15, &none.type, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
    EXPECT_EQ(config_->GetStreamCaps(-1, &none.type, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);

    HandedType current;
    ASSERT_EQ(config_->GetFormat(&current.type), S_OK);
    // No format has been chosen yet, so the current one is row 0, I420 at 1920x1080.
    expect_row(*current.type, rows[0]);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin_->EnumMediaTypes(types.put()), S_OK);
    for (const Row& row : rows) {
        HandedType offered;
        // The count of types fetched may be null only because a single one is asked for.
        ASSERT_EQ(types->Next(1, &offered.type, nullptr), S_OK) << row.name;
        expect_row(*offered.type, row);
    }
    HandedType beyond;
    EXPECT_EQ(types->Next(1, &beyond.type, nullptr), S_FALSE);
}

TEST_F(CameraFilter, AChosenFormatIsTheOnlyOneOfferedAndAccepted) {
    const auto rows = expected_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        ASSERT_EQ(set_format(row), S_OK) << row.name;
        HandedType current;
        ASSERT_EQ(config_->GetFormat(&current.type), S_OK);
        expect_row(*current.type, row);

        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(pin_->EnumMediaTypes(types.put()), S_OK);
        HandedType offered[2];
        ULONG fetched = 0;
        AM_MEDIA_TYPE* out[2] = {};
        // Two are asked for although one is expected: a second offer would turn the result into
        // S_OK and fetched into 2.
        EXPECT_EQ(types->Next(2, out, &fetched), S_FALSE);
        // Handed to their owners before the next ASSERT, which could otherwise leave without
        // freeing them. An entry that was not filled stays null.
        offered[0].type = out[0];
        offered[1].type = out[1];
        ASSERT_EQ(fetched, 1u) << row.name;
        expect_row(*offered[0].type, row);

        OwnType same(row);
        EXPECT_EQ(pin_->QueryAccept(&same.type), S_OK) << row.name;
        // The next row, with the last wrapping round to the first: row 0 is tried against row 1
        // (same subtype, another size), row 2 against row 3 (another subtype).
        OwnType other(rows[(i + 1) % rows.size()]);
        EXPECT_EQ(pin_->QueryAccept(&other.type), S_FALSE) << row.name;
    }
}

TEST_F(CameraFilter, RefusesTypesThatAreNotExactlyOurs) {
    const Row row = expected_rows()[13]; // RGB32 1280x720
    struct Change {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*apply)(OwnType&);
    };
    const Change changes[] = {
        {"audio", [](OwnType& t) { t.type.majortype = MEDIATYPE_Audio; }},
        {"another subtype", [](OwnType& t) { t.type.subtype = MEDIASUBTYPE_RGB565; }},
        {"VIDEOINFOHEADER2", [](OwnType& t) { t.type.formattype = FORMAT_VideoInfo2; }},
        {"short format block", [](OwnType& t) { t.type.cbFormat = sizeof(VIDEOINFOHEADER) - 1; }},
        {"no format block", [](OwnType& t) { t.type.pbFormat = nullptr; }},
        {"top-down RGB", [](OwnType& t) { t.info.bmiHeader.biHeight = -t.info.bmiHeader.biHeight; }},
        {"a size we do not make", [](OwnType& t) { t.info.bmiHeader.biWidth = 800; }},
        {"bit count of RGB24", [](OwnType& t) { t.info.bmiHeader.biBitCount = 24; }},
        {"another image size", [](OwnType& t) { t.info.bmiHeader.biSizeImage += 4; }},
        {"a wider stride (target)", [](OwnType& t) { t.info.rcTarget = RECT{0, 0, 1280, 720}, t.info.bmiHeader.biWidth = 1536; }},
        {"part of the frame", [](OwnType& t) { t.info.rcSource = RECT{0, 0, 640, 360}; }},
        {"15 frames per second", [](OwnType& t) { t.info.AvgTimePerFrame = 2 * interval; }},
        {"29 frames per second", [](OwnType& t) { t.info.AvgTimePerFrame = 10000000 / 29; }},
    };
    // The unchanged type has to pass first; otherwise the refusals below could come from a fault
    // in the description itself.
    OwnType plain(row);
    ASSERT_EQ(pin_->QueryAccept(&plain.type), S_OK);
    for (const auto& change : changes) {
        // A fresh type for each change, so that changes do not add up. No format has been chosen
        // in this test, so a refusal means that the type matches none of the 15 offered.
        OwnType type(row);
        change.apply(type);
        EXPECT_EQ(pin_->QueryAccept(&type.type), S_FALSE) << change.what;
        EXPECT_TRUE(FAILED(config_->SetFormat(&type.type))) << change.what;
    }
    // Whole-frame rectangles, an image size left out and an unspecified or
    // rounded rate describe the same frames.
    for (const REFERENCE_TIME rate : {REFERENCE_TIME{0}, interval - 1, interval + 1}) {
        // The rates tried are 0, 333332 and 333334. One unit either way is rounding, whereas 29
        // frames per second above gives 344827 and is refused.
        OwnType whole(row);
        whole.info.rcSource = whole.info.rcTarget = RECT{0, 0, row.width, row.height};
        whole.info.bmiHeader.biSizeImage = 0;
        whole.info.AvgTimePerFrame = rate;
        EXPECT_EQ(pin_->QueryAccept(&whole.type), S_OK) << rate;
    }
}

TEST_F(CameraFilter, ConnectsWithDownstreamsOrItsOwnAllocatorAndSizesBuffersFromTheFormat) {
    const auto rows = expected_rows();
    // With `own` the sink supplies the allocator of the connection; with `none` the camera has to
    // bring one, and the sink must still be told which it is.
    for (const auto allocator : {SinkAllocator::own, SinkAllocator::none}) {
        for (const Row& row : {rows[2], rows[10]}) {
            ASSERT_EQ(set_format(row), S_OK);
            connect_sink(allocator);
            const auto record = sink_of(sink_.get()).record();
            EXPECT_TRUE(record.allocator_notified) << row.name;
            EXPECT_EQ(record.allocator_is_own, allocator == SinkAllocator::own) << row.name;
            // An allocator may round sizes up, so the frame size is only the lower limit: 460800
            // bytes for row 2, 2764800 for row 10.
            EXPECT_GE(record.buffer_size, static_cast<long>(row.image_bytes)) << row.name;
            AM_MEDIA_TYPE connected{};
            ASSERT_EQ(pin_->ConnectionMediaType(&connected), S_OK);
            expect_row(connected, row);
            // ConnectionMediaType fills the structure on the stack but allocates the format block,
            // which the caller has to free.
            free_media_type(connected);
            EXPECT_EQ(pin_->Connect(sink_pin_.get(), nullptr), VFW_E_ALREADY_CONNECTED);
            ASSERT_EQ(pin_->Disconnect(), S_OK);
            // Disconnect acts on one pin only, so each end is told separately; the next round then
            // connects to a new sink.
            sink_pin_->Disconnect();
        }
    }
    // Already disconnected at the end of the loop: not an error, but told apart from S_OK.
    EXPECT_EQ(pin_->Disconnect(), S_FALSE);
    // A type the pin does not offer now is refused.
    ASSERT_EQ(set_format(rows[0]), S_OK);
    sink_ = make_sink(SinkAllocator::own);
    sink_pin_ = first_pin(sink_.get());
    OwnType other(rows[1]);
    EXPECT_EQ(pin_->Connect(sink_pin_.get(), &other.type), VFW_E_TYPE_NOT_ACCEPTED);
}

// The sink's samples since its last clear, waited for up to `timeout`.
std::size_t samples_after(IBaseFilter* sink, std::chrono::milliseconds wait) {
    // Sleeps for the whole of `wait` and then counts, because only the passing of time can show
    // that no sample arrives. It does not clear the record; the caller does that beforehand.
    std::this_thread::sleep_for(wait);
    return sink_of(sink).record().samples.size();
}

TEST_F(CameraFilter, SendsOnlyWhileRunningAndEndsItsThreadOnStop) {
    const Row row = expected_rows()[14];
    ASSERT_EQ(set_format(row), S_OK);
    connect_sink(SinkAllocator::own);
    auto& sink = sink_of(sink_.get());
    // The sink runs before the camera, so that it is ready for the first sample. The thread count
    // is taken after that and includes whatever the sink started.
    ASSERT_EQ(sink_->Run(0), S_OK);
    const std::size_t threads = thread_count();

    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    ASSERT_EQ(filter_->Pause(), S_OK);
    // The answer of a live source: paused it has no data to offer, so a graph must not wait for a
    // first sample from it.
    EXPECT_EQ(filter_->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    EXPECT_EQ(samples_after(sink_.get(), std::chrono::milliseconds(200)), 0u) << "a sample before Run";

    // The second round shows that the filter can stream again after a complete Stop.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(filter_->Run(0), S_OK);
        EXPECT_EQ(filter_->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Running);
        ASSERT_TRUE(sink.wait_for_samples(3, std::chrono::seconds(5))) << "round " << round;
        EXPECT_GT(thread_count(), threads) << "no streaming thread seen: the count cannot show one ending";
        for (const auto& sample : sink.record().samples) EXPECT_EQ(sample.length, static_cast<long>(row.image_bytes));

        // Pause from running: delivery ends.
        ASSERT_EQ(filter_->Pause(), S_OK);
        // Samples delivered before Pause returned are allowed and dropped here; any that arrives
        // after this point is a failure.
        sink.clear();
        EXPECT_EQ(samples_after(sink_.get(), std::chrono::milliseconds(200)), 0u) << "a sample while paused";
        // Looked at only after the 200 ms above, because Pause does not wait for its thread. After
        // Stop, further down, the count is compared at once, since Stop does wait.
        EXPECT_EQ(thread_count(), threads) << "the streaming thread outlived Pause";

        ASSERT_EQ(filter_->Run(0), S_OK);
        ASSERT_TRUE(sink.wait_for_samples(2, std::chrono::seconds(5)));
        ASSERT_EQ(filter_->Stop(), S_OK);
        EXPECT_EQ(filter_->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
        EXPECT_EQ(thread_count(), threads) << "the streaming thread outlived Stop";
        sink.clear();
        EXPECT_EQ(samples_after(sink_.get(), std::chrono::milliseconds(200)), 0u) << "a sample after Stop";
    }
    // While running the format stays as it is.
    ASSERT_EQ(filter_->Run(0), S_OK);
    // Both calls would be valid on a stopped filter, so the state alone is what refuses them. The
    // filter is left running, and TearDown stops it.
    EXPECT_EQ(set_format(expected_rows()[13]), VFW_E_NOT_STOPPED);
    EXPECT_EQ(pin_->Disconnect(), VFW_E_NOT_STOPPED);
}

// Where frame numbers jump in `samples`, and how long the sink waited there.
std::string describe_gaps(const std::vector<camera_host::SampleRecord>& samples) {
    std::string text;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // Neighbouring frames are one interval apart and give 0. Starts of 333333 and 1333332 lie
        // three intervals apart, so two frames are missing. With fewer than two samples the loop
        // does not run and the text stays empty.
        const REFERENCE_TIME missing = (samples[i].start - samples[i - 1].start) / interval - 1;
        if (missing == 0) continue;
        text += "\n  after frame " + std::to_string(samples[i - 1].start / interval) + ": " +
                std::to_string(missing) + " missing, " +
                std::to_string((samples[i].arrival_us - samples[i - 1].arrival_us) / 1000) + " ms between arrivals";
    }
    return text;
}

TEST_F(CameraFilter, StopReturnsWhileDownstreamHoldsEveryBuffer) {
    ASSERT_EQ(set_format(expected_rows()[14]), S_OK);
    connect_sink(SinkAllocator::own);
    ASSERT_EQ(sink_->Run(0), S_OK);
    ASSERT_EQ(filter_->Run(0), S_OK);
    ASSERT_TRUE(sink_of(sink_.get()).wait_for_samples(1, std::chrono::seconds(5)));

    // The sink's allocator is the connection's: take all its buffers, as a
    // renderer holding frames would, so the streaming thread waits for one.
    auto input = sink_pin_.query<IMemInputPin>();
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(input->GetAllocator(allocator.put()), S_OK);
    ALLOCATOR_PROPERTIES properties{};
    ASSERT_EQ(allocator->GetProperties(&properties), S_OK);
    std::vector<ComPtr<IMediaSample>> held(static_cast<std::size_t>(properties.cBuffers));
    // Without flags GetBuffer waits for a free buffer, so the loop collects those still in use as
    // the streaming thread gives them back. Once it ends, none is left for the camera.
    for (auto& sample : held) ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    // About three frame intervals, enough for the streaming thread to want its next buffer and
    // block.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(filter_->Stop(), S_OK);
    // No buffer comes back during Stop, so the waiting thread has to be woken some other way, as
    // by decommitting the allocator. The limit lies well under the 2 s for which Stop waits on a
    // held thread, so running into that bound fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(500));
    held.clear();
}

// An input pin in front of the sink's that calls `on_receive` with the
// source's pin on every sample before passing the sample on: what some
// downstream filters do from their Receive.
class InterposedPin final : public IPin, public IMemInputPin {
public:
    using Hook = std::function<void(IPin* source)>;
    // The new object starts with one reference, which the ComPtr built from the raw pointer takes
    // over. input_ is queried from pin_, so pin_ has to stay declared before it.
    InterposedPin(IPin* inner, Hook on_receive)
        : pin_(ComPtr<IPin>::share(inner)), input_(pin_.query<IMemInputPin>()), on_receive_(std::move(on_receive)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // IUnknown is given out through the IPin base whichever interface is asked: COM compares
        // objects by that pointer, and this class contains two IUnknown bases.
        if (iid == IID_IUnknown || iid == IID_IPin) {
            *out = static_cast<IPin*>(this);
        } else if (iid == IID_IMemInputPin) {
            *out = static_cast<IMemInputPin*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // Kept in a local variable because the members are gone after delete.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP Connect(IPin* pin, const AM_MEDIA_TYPE* type) override { return pin_->Connect(pin, type); }
    // The inner pin is given the real connector, so the sink deals with the camera's pin as its
    // peer and knows nothing of this object. The connector is remembered for the hook only when
    // the connection was accepted.
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
        const HRESULT result = pin_->ReceiveConnection(connector, type);
        if (SUCCEEDED(result)) source_ = ComPtr<IPin>::share(connector);
        return result;
    }
    STDMETHODIMP Disconnect() override {
        // Lets go of the camera's pin, which would otherwise be kept alive as long as this object.
        // Tests therefore call Disconnect here as well as on the camera's side.
        source_.reset();
        return pin_->Disconnect();
    }
    STDMETHODIMP ConnectedTo(IPin** pin) override { return pin_->ConnectedTo(pin); }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override { return pin_->ConnectionMediaType(type); }
    // Answers for the inner pin, so the filter named as owner is the sink itself.
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override { return pin_->QueryPinInfo(info); }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override { return pin_->QueryDirection(direction); }
    STDMETHODIMP QueryId(LPWSTR* id) override { return pin_->QueryId(id); }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override { return pin_->QueryAccept(type); }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override { return pin_->EnumMediaTypes(types); }
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override {
        return pin_->QueryInternalConnections(pins, count);
    }
    STDMETHODIMP EndOfStream() override { return pin_->EndOfStream(); }
    STDMETHODIMP BeginFlush() override { return pin_->BeginFlush(); }
    STDMETHODIMP EndFlush() override { return pin_->EndFlush(); }
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        return pin_->NewSegment(start, stop, rate);
    }

    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override { return input_->GetAllocator(allocator); }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override {
        return input_->NotifyAllocator(allocator, read_only);
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override {
        return input_->GetAllocatorRequirements(properties);
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        // Runs on the camera's streaming thread, so a hook that blocks holds that thread inside
        // Receive, and the sample reaches the sink only once the hook has returned.
        on_receive_(source_.get());
        return input_->Receive(sample);
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override {
        return input_->ReceiveMultiple(samples, count, processed);
    }
    STDMETHODIMP ReceiveCanBlock() override { return input_->ReceiveCanBlock(); }

private:
    // Private, so that only Release can destroy the object and none can be made on the stack.
    ~InterposedPin() = default;
    std::atomic<ULONG> references_{1};
    ComPtr<IPin> pin_;
    ComPtr<IMemInputPin> input_;
    const Hook on_receive_;
    ComPtr<IPin> source_;
};

// Calls `change` (a state change of `filter`) on a thread of its own and
// waits for it at most 5 s. A change that does not return by then would
// hang the test for ever: the process gives up instead.
HRESULT change_within_5s(IBaseFilter* filter, HRESULT (*change)(IBaseFilter*)) {
    // The thread writes into this structure on the caller's stack. That holds only because the
    // function returns after the thread has finished and otherwise ends the whole process.
    struct Call {
        IBaseFilter* filter;
        HRESULT (*change)(IBaseFilter*);
        HRESULT result = E_PENDING;
    } call{filter, change};
    const HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            auto* asked = static_cast<Call*>(parameter);
            asked->result = asked->change(asked->filter);
            return 0;
        },
        &call, 0, nullptr);
    // Nothing was changed then; the callers expect S_OK, so their test fails.
    if (thread == nullptr) return E_FAIL;
    const DWORD waited = WaitForSingleObject(thread, 5000);
    // Closes only the handle; a thread that is still running goes on.
    CloseHandle(thread);
    if (waited != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the state change did not return within 5 s";
        // TerminateProcess does not flush the C runtime's buffers, so without this the failure
        // message could be lost.
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    return call.result;
}

HRESULT stop(IBaseFilter* filter) { return filter->Stop(); }
// Also compared by address in the test with the held Receive, to tell its Pause case from the Stop
// cases.
HRESULT pause(IBaseFilter* filter) { return filter->Pause(); }

TEST_F(CameraFilter, StopsWhileDownstreamAsksAboutTheConnectionFromReceive) {
    sink_ = make_sink(SinkAllocator::own);
    // The hook makes the calls a downstream filter may make while it receives: the type, the peer,
    // the owning filter and its state. If these need a lock that Stop holds while waiting for the
    // thread, neither side can go on.
    ComPtr<IPin> asking(new InterposedPin(first_pin(sink_.get()).get(), [](IPin* source) {
        AM_MEDIA_TYPE type{};
        if (SUCCEEDED(source->ConnectionMediaType(&type))) free_media_type(type);
        ComPtr<IPin> peer;
        source->ConnectedTo(peer.put());
        PIN_INFO info{};
        if (SUCCEEDED(source->QueryPinInfo(&info))) {
            FILTER_STATE state{};
            info.pFilter->GetState(0, &state);
            // The reference that QueryPinInfo added.
            info.pFilter->Release();
        }
    }));
    ASSERT_EQ(pin_->Connect(asking.get(), nullptr), S_OK);
    ASSERT_EQ(sink_->Run(0), S_OK);
    // Repeated because it depends on timing whether Stop arrives just while the hook is asking.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(filter_->Run(0), S_OK);
        ASSERT_TRUE(sink_of(sink_.get()).wait_for_samples(static_cast<std::size_t>(round + 1), std::chrono::seconds(5)));
        // A Stop that waits for the thread while holding what Receive asks
        // for never returns.
        ASSERT_EQ(change_within_5s(filter_.get(), stop), S_OK);
    }
    ASSERT_EQ(pin_->Disconnect(), S_OK);
    // sink_pin_ is not set in this test, so TearDown would not disconnect this pin.
    asking->Disconnect();
}

// Downstream holds a Receive until it is let go, as a paused renderer holds
// one until it is run, flushed or stopped: a graph being stopped pauses its
// renderer before the source, so a Pause of the source that waited for its
// thread would never return. Pause does not wait at all; Stop, which a graph
// calls once downstream is stopped, waits for such a thread only up to its
// bound. No sample is handed on after either returns; a new Run streams
// while the old thread is still held; and a thread let go after its filter
// is gone ends without harm.
TEST_F(CameraFilter, PauseAndStopNeverHangOnAReceiveDownstreamHolds) {
    struct Hold {
        // Resets itself after one successful wait, so each case waits for a new entry into
        // Receive. `released` below resets only by hand: once set it lets every waiting thread
        // through until a case resets it.
        UniqueHandle entered{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
        UniqueHandle released{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        std::atomic<bool> holding{false};
        std::atomic<int> receives{0};
    } hold;
    ASSERT_TRUE(hold.entered.valid() && hold.released.valid());
    sink_ = make_sink(SinkAllocator::own);
    ComPtr<IPin> holding(new InterposedPin(first_pin(sink_.get()).get(), [&hold](IPin*) {
        // Counted before the check, so samples that pass without being held count too.
        ++hold.receives;
        if (!hold.holding) return;
        SetEvent(hold.entered.get());
        // Bounded, so that a test that fails before it sets the event does not hold the thread for
        // good.
        WaitForSingleObject(hold.released.get(), 10000);
    }));
    ASSERT_EQ(set_format(expected_rows()[0]), S_OK);
    ASSERT_EQ(pin_->Connect(holding.get(), nullptr), S_OK);
    auto& sink = sink_of(sink_.get());
    ASSERT_EQ(sink_->Run(0), S_OK);
    // The camera's threads alone: no webcam, and no picture, whose loaders
    // stay a few seconds after the frames that asked for it.
    const camera_host::SavedSettings saved;
    // A value that does not exist makes the call fail, which does not matter: it is absent either
    // way.
    for (const char* name : {"CameraDevice", "Background"})
        RegDeleteKeyValueA(HKEY_CURRENT_USER, camera_host::camera_settings_key, name);
    // Threads from earlier tests may still be ending. The counts below are compared with 0 and 1,
    // so the test starts only when none is left.
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (library_thread_count() > 0 && std::chrono::steady_clock::now() < quiet)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(library_thread_count(), 0u);

    struct Case {
        const char* name;
        HRESULT (*change)(IBaseFilter*);
        bool release_filter; // the filter goes while its thread is held
    };
    // The case that releases the filter has to be last, since it leaves no filter or pin for
    // another one.
    for (const Case& c : {Case{"Pause", pause, false}, Case{"Stop", stop, false}, Case{"Stop", stop, true}}) {
        SCOPED_TRACE(std::string(c.name) + (c.release_filter ? ", then the filter released" : ""));
        // The case before left the event set; it is reset before holding is switched on, or the
        // streaming thread would pass straight through.
        ResetEvent(hold.released.get());
        hold.holding = true;
        ASSERT_EQ(filter_->Run(0), S_OK);
        // From here the streaming thread is known to be inside Receive, so the change of state
        // meets exactly the situation under test.
        ASSERT_EQ(WaitForSingleObject(hold.entered.get(), 5000), WAIT_OBJECT_0);

        const auto begun = std::chrono::steady_clock::now();
        ASSERT_EQ(change_within_5s(filter_.get(), c.change), S_OK);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
        std::printf("%s with a Receive held returned in %lld ms\n", c.name, static_cast<long long>(took));
        // Stop's bound is 2 s; Pause returns long before it.
        if (c.change == pause) {
            EXPECT_LT(took, 1000) << "Pause waited for the held Receive";
        }
        EXPECT_GE(library_thread_count(), 1u) << "the held thread not seen: the count cannot show it ending";
        const int receives = hold.receives;
        // About six frame intervals: a thread still sending would raise the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(hold.receives, receives) << "a sample handed downstream after " << c.name << " returned";

        if (c.release_filter) {
            // Done while the thread is still inside Receive. TearDown later finds the three
            // pointers empty and skips them.
            ASSERT_EQ(pin_->Disconnect(), S_OK);
            config_.reset();
            pin_.reset();
            filter_.reset();
        } else {
            // Streams again while the old thread is still held.
            hold.holding = false;
            sink.clear();
            ASSERT_EQ(filter_->Run(0), S_OK);
            EXPECT_TRUE(sink.wait_for_samples(2, std::chrono::seconds(5))) << "no frames from the new Run";
            ASSERT_EQ(change_within_5s(filter_.get(), stop), S_OK);
        }
        SetEvent(hold.released.get());
        // The held thread comes back from Receive and ends by itself.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polled, because after SetEvent the thread still needs a moment to leave Receive and
        // finish.
        while (library_thread_count() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(library_thread_count(), 0u) << "a streaming thread outlived its Receive";
    }
    holding->Disconnect();
}

// 300 frames in 10 s give or take one, stamped one interval apart from 0.
// A busy machine can leave the streaming thread unscheduled for longer than
// the camera catches up on, which shows as missing frames: the measurement
// is then taken again (timing_attempts.h), to the same goal.
TEST_F(CameraFilter, StampsFramesAtTheIntervalOnTheGraphClockWithoutDrift) {
    const Row row = expected_rows()[8]; // NV12 640x480
    ASSERT_EQ(set_format(row), S_OK);
    connect_sink(SinkAllocator::none);
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                               clock.put_void()),
              S_OK);
    ASSERT_EQ(filter_->SetSyncSource(clock.get()), S_OK);
    ASSERT_EQ(sink_->Run(0), S_OK);
    auto& sink = sink_of(sink_.get());
    // Kept outside the attempts: a frame that came too early in any one of them fails the test,
    // even if a later attempt measures well.
    bool early = false;

    const std::string problem = timing::within_attempts("drift", [&]() -> std::string {
        sink.clear();
        // Stream time 0 is 100 ms ahead, as a graph starts its filters.
        REFERENCE_TIME now = 0;
        if (clock->GetTime(&now) != S_OK) return "no time from the clock";
        // 1000000 units of 100 ns are 100 ms.
        const REFERENCE_TIME start = now + 1000000;
        if (filter_->Run(start) != S_OK) return "Run failed";
        if (!sink.wait_for_samples(1, std::chrono::seconds(5))) {
            // The next attempt has to begin with a stopped filter.
            filter_->Stop();
            return "no frame within 5 s";
        }
        REFERENCE_TIME first_arrival = 0;
        // Read after the sample has arrived, so it can only be later than the arrival. If even
        // this time lies before the start, the frame was early without doubt.
        clock->GetTime(&first_arrival);
        early = early || first_arrival < start;
        std::this_thread::sleep_for(std::chrono::milliseconds(10000));
        REFERENCE_TIME end = 0;
        clock->GetTime(&end);
        if (filter_->Stop() != S_OK) return "Stop failed";

        const auto samples = sink.record().samples;
        // The added one is frame 0, due at the start itself. With the end exactly 10 s after the
        // start, 100000000 / 333333 gives 300, so 301 frames are due.
        const auto due = static_cast<std::size_t>((end - start) / interval) + 1;
        const std::string gaps = describe_gaps(samples);
        // Written as size + 1 < due and not size < due - 1, so that the unsigned numbers cannot
        // wrap below zero.
        if (samples.size() > due + 1 || samples.size() + 1 < due)
            return std::to_string(samples.size()) + " frames where " + std::to_string(due) + " were due" + gaps;
        for (std::size_t n = 0; n < samples.size(); ++n) {
            if (!samples[n].has_time || !samples[n].has_stop) return "frame " + std::to_string(n) + " without times";
            // Compared with n times the interval and not with the frame before, so rounding cannot
            // add up unseen: frame 300 must start at 99999900. Each frame ends where the next
            // begins.
            if (samples[n].start != static_cast<REFERENCE_TIME>(n) * interval ||
                samples[n].stop != static_cast<REFERENCE_TIME>(n + 1) * interval)
                return "frame " + std::to_string(n) + " stamped " + std::to_string(samples[n].start) + gaps;
        }
        return "";
    });
    EXPECT_EQ(problem, "");
    EXPECT_FALSE(early) << "the first frame came before its time";
}

// Without a clock time 0 is Run: frames due while the first picture was
// still being prepared are left out, the rest follow one another at the
// rate of the performance counter. Timed as the drift test is.
TEST_F(CameraFilter, WithoutAClockKeepsTheRateFromRun) {
    connect_sink(SinkAllocator::own, nullptr);
    ASSERT_EQ(sink_->Run(0), S_OK);
    auto& sink = sink_of(sink_.get());
    const std::string problem = timing::within_attempts("rate without a clock", [&]() -> std::string {
        sink.clear();
        // Taken before Run, so the measured time includes all of the streaming and is slightly
        // longer than it.
        const auto begun = std::chrono::steady_clock::now();
        if (filter_->Run(0) != S_OK) return "Run failed";
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        if (filter_->Stop() != S_OK) return "Stop failed";
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        const auto samples = sink.record().samples;
        const std::string gaps = describe_gaps(samples);
        // 90 frames are due in 3 s, which leaves about a second for preparing the first picture.
        // It also makes sure that there is a first and a last sample to read below.
        if (samples.size() < 60) return std::to_string(samples.size()) + " frames in 3 s" + gaps;
        const REFERENCE_TIME first = samples.front().start;
        // The first frame may have any number, but its time must be a whole multiple of the
        // interval: frames left out at the start do not shift the ones that follow.
        if (first % interval != 0) return "the first frame stamped " + std::to_string(first);
        for (std::size_t n = 0; n < samples.size(); ++n)
            if (samples[n].start != first + static_cast<REFERENCE_TIME>(n) * interval)
                return "frame " + std::to_string(n) + " stamped " + std::to_string(samples[n].start) + gaps;
        // The last frame may still have been on its way when Stop came.
        const double last_due = seconds * 10000000.0 / interval;
        const auto last = static_cast<double>(samples.back().start / interval);
        if (last > last_due + 1 || last < last_due - 3)
            return "the last frame is number " + std::to_string(last) + ", " + std::to_string(last_due) + " due" + gaps;
        return "";
    });
    EXPECT_EQ(problem, "");
}

// Wine answers GetProcessMemoryInfo and GetProcessHandleCount with zeros, so
// both are counted here: committed private memory by walking the address
// space, open handles by asking each possible handle value.
std::size_t private_bytes() {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    // Steps from region to region starting at address 0; VirtualQuery returns 0 beyond the
    // process's address space, which ends the loop.
    for (auto* address = static_cast<char*>(nullptr);
         VirtualQuery(address, &region, sizeof region) == sizeof region;
         address = static_cast<char*>(region.BaseAddress) + region.RegionSize) {
        // Leaves out reserved memory, loaded modules and mapped files.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    }
    return total;
}

std::size_t handle_count() {
    std::size_t count = 0;
    // Handle values are multiples of 4, so this asks for 16383 of them; a handle of 0x10000 or
    // above would not be counted.
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

TEST_F(CameraFilter, HundredCyclesOfStopAnotherSizeRunLeakNothing) {
    const auto rows = expected_rows();
    // Sizes of one type in turn, the format changed while connected.
    const Row sizes[] = {rows[3], rows[4], rows[5]};
    ASSERT_EQ(set_format(sizes[0]), S_OK);
    connect_sink(SinkAllocator::own);
    auto& sink = sink_of(sink_.get());
    ASSERT_EQ(sink_->Run(0), S_OK);
    std::size_t handles = 0;
    std::size_t memory = 0;
    // The first cycles may allocate things that are made once and kept, which would look like a
    // leak if the measurement began at cycle 0.
    constexpr int warm_up = 10;
    for (int cycle = 0; cycle < warm_up + 100; ++cycle) {
        // Cycle 10, where the first measurement is taken, and cycle 109, the last, both give index
        // 1. If either number changes, the two must still agree modulo 3, or buffers of different
        // sizes are compared.
        const Row& row = sizes[cycle % 3];
        // As a graph does: both filters stop, the format changes, both run.
        ASSERT_EQ(filter_->Stop(), S_OK);
        ASSERT_EQ(sink_->Stop(), S_OK);
        ASSERT_EQ(set_format(row), S_OK) << cycle;
        // Measured while stopped, as at the end, in the same format.
        if (cycle == warm_up) {
            handles = handle_count();
            memory = private_bytes();
        }
        // Read before anything runs again: the new format has to be in force on the existing
        // connection as soon as SetFormat returns.
        AM_MEDIA_TYPE connected{};
        ASSERT_EQ(pin_->ConnectionMediaType(&connected), S_OK) << cycle;
        expect_row(connected, row);
        free_media_type(connected);
        sink.clear();
        ASSERT_EQ(sink_->Run(0), S_OK);
        ASSERT_EQ(filter_->Run(0), S_OK);
        ASSERT_TRUE(sink.wait_for_samples(1, std::chrono::seconds(5))) << cycle;
        ASSERT_EQ(sink.record().samples.front().length, static_cast<long>(row.image_bytes)) << cycle;
    }
    ASSERT_EQ(filter_->Stop(), S_OK);
    ASSERT_EQ(sink_->Stop(), S_OK);
    std::printf("handles %zu -> %zu, private bytes %zu -> %zu\n", handles, handle_count(), memory, private_bytes());
    // One handle lost in each cycle would add 100, so a slack of 2 hides no steady leak.
    EXPECT_LE(handle_count(), handles + 2);
    // 4 MiB over 100 cycles allows about 42 KB each. A single YUY2 frame at 1280x720 is 1843200
    // bytes, so losing one per cycle would go far beyond it.
    EXPECT_LE(private_bytes(), memory + 4 * 1024 * 1024);
}

TEST_F(CameraFilter, AnotherFormatWhileConnectedInAGraphReconnectsThroughTheGraph) {
    const auto rows = expected_rows();
    sink_ = make_sink(SinkAllocator::own);
    camera_host::CaptureGraph graph;
    ASSERT_EQ(graph.build(filter_, sink_), S_OK);
    ASSERT_EQ(graph.connect(camera_host::ConnectWay::connect_direct, {rows[1].subtype, rows[1].width, rows[1].height}),
              S_OK);
    // Unlike the leak test this also changes the subtype: from I420 to YUY2, to RGB24 and back to
    // the type first connected.
    for (const Row& row : {rows[5], rows[11], rows[1]}) {
        // The format cannot change while streaming; in the first round the graph is stopped
        // already.
        ASSERT_EQ(graph.stop(), S_OK);
        ASSERT_EQ(set_format(row), S_OK) << row.name;
        AM_MEDIA_TYPE connected{};
        ASSERT_EQ(pin_->ConnectionMediaType(&connected), S_OK) << row.name;
        expect_row(connected, row);
        free_media_type(connected);
        auto& sink = sink_of(sink_.get());
        // Cleared between the change and the run, so the last sample checked below has to come
        // from the new format.
        sink.clear();
        ASSERT_EQ(graph.run(), S_OK);
        ASSERT_TRUE(sink.wait_for_samples(2, std::chrono::seconds(5))) << row.name;
        EXPECT_EQ(sink.record().samples.back().length, static_cast<long>(row.image_bytes)) << row.name;
    }
    ASSERT_EQ(graph.stop(), S_OK);
}

// Making a filter and asking its pin for types starts no thread of the
// library's (the frames' worker starts with streaming) and leaves nothing
// behind once released. Its time is the benchmarks' business, not a test's.
TEST(CameraFilterCost, MakingAndReleasingAFilterStartsNothing) {
    // Made before all other COM objects here and so destroyed after them. This test does without
    // the fixture, whose filter would already exist when the counting begins.
    Com com;
    ASSERT_NE(server().get_class_object, nullptr);
    const std::size_t threads = thread_count();
    for (int i = 0; i < 200; ++i) {
        auto filter = new_filter();
        ASSERT_TRUE(filter);
        auto pin = first_pin(filter.get());
        ASSERT_TRUE(pin);
        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(pin->EnumMediaTypes(types.put()), S_OK);
        if (i == 0) {
            // Checked once, while the filter, its pin and the enumerator are all alive.
            EXPECT_EQ(thread_count(), threads);
            EXPECT_EQ(library_thread_count(), 0u);
        }
    }
    EXPECT_EQ(library_thread_count(), 0u);
    // After 200 rounds a single reference left behind would keep the library in use and give
    // S_FALSE.
    EXPECT_EQ(server().can_unload_now(), S_OK);
}

} // namespace

// The camera in a 32-bit host under Wine's 32-bit support: zelcam32.dll
// registered for the machine by its own DllRegisterServer from this 32-bit
// process, listed by the 32-bit system device enumerator, bound, connected
// to our sink and streamed, its frames compared byte for byte with the
// picture pipeline's output and read back as a person would see them. The
// 32-bit camera_host.exe beside this program and the 32-bit build of ffmpeg
// stream it as well. The registration is removed at the end, and the
// settings key, which the test empties, with it.
#define STRSAFE_NO_DEPRECATE
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "camera_identity.h"
#include "capture_graph.h"
#include "child_process.h"
#include "device_stream.h"
#include "ffmpeg_host.h"
#include "frame_readback.h"
#include "quadrant_picture.h"
#include "render.h"
#include "saved_setting.h"
#include "test_files.h"
#include "wic_files.h"
#include "wide_text.h"
#include "zelcam.h"

static_assert(sizeof(void*) == 4, "this program tests the camera in a 32-bit host");

using namespace camera_host;
using zelcam::picture::FrameFormat;
using zelcam::picture::Image;
using zelcam::picture::PixelFormat;

namespace {

const wchar_t camera_name[] = ZELCAM_CAMERA_FRIENDLY_NAME;
const wchar_t camera_clsid[] = ZELCAM_CAMERA_CLSID_TEXT;
const wchar_t server_key[] = L"CLSID\\" ZELCAM_CAMERA_CLSID_TEXT L"\\InprocServer32";
const wchar_t instance_key[] =
    L"CLSID\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\\Instance\\" ZELCAM_CAMERA_CLSID_TEXT;

// ---- The machine's registry views ----
//
// Measured with Wine 8 in a 64-bit prefix. The library's DllRegisterServer,
// called from this 32-bit process (or the 32-bit regsvr32), writes
// HKLM\Software\Classes through the 32-bit view, which lands in
// HKLM\Software\Classes\Wow6432Node as on Windows, and leaves the 64-bit
// view's CLSID keys as they were; Wine's 32-bit device enumerator lists the
// camera from there, its 64-bit one does not. Unlike Windows, Wine keeps the
// user's classes (HKCU\Software\Classes) as one key for both views (a
// 32-bit write is seen through the 64-bit view, and no Wow6432Node is made
// there), and its COM and device enumerator read classes only from HKLM: a
// camera registered for the user in the 32-bit view is not listed to a
// 32-bit host under Wine. So this test registers for the machine.

struct View {
    const char* name;
    REGSAM flag;
    const wchar_t* classes; // the classes key as that view names it
};
const View view_32 = {"32-bit view", KEY_WOW64_32KEY, L"Software\\Classes\\"};
const View view_64 = {"64-bit view", KEY_WOW64_64KEY, L"Software\\Classes\\"};
const View wow_node = {"64-bit view of Wow6432Node", KEY_WOW64_64KEY, L"Software\\Classes\\Wow6432Node\\"};
const View* const views[3] = {&view_32, &view_64, &wow_node};

// The default value of HKLM\<classes><key> in `view`: "absent" when the key
// is not there, else the text (empty for a key without it).
std::wstring default_value(const View& view, const wchar_t* key) {
    HKEY opened = nullptr;
    const std::wstring path = std::wstring(view.classes) + key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | view.flag, &opened) != ERROR_SUCCESS)
        return L"absent";
    wchar_t text[1024] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS || type != REG_SZ) return L"";
    return text;
}

struct Snapshot {
    std::wstring server[3];
    std::wstring instance[3];
};
Snapshot snapshot() {
    Snapshot now;
    for (int i = 0; i < 3; ++i) {
        now.server[i] = default_value(*views[i], server_key);
        now.instance[i] = default_value(*views[i], instance_key);
    }
    return now;
}

// ---- The library, loaded as COM loads it ----

std::wstring library_path() { return widen(test_support::own_folder()) + L"zelcam32.dll"; }

class Library {
public:
    Library() : module_(LoadLibraryW(library_path().c_str())) {}
    ~Library() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool loaded() const { return module_ != nullptr; }

    // The exported function `name` as `Declared`, a pointer to its type;
    // null when not exported. By way of void (*)(), the type that a cast
    // from FARPROC may take without a warning.
    template <typename Declared>
    Declared function(const char* name) const {
        return reinterpret_cast<Declared>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }

private:
    HMODULE module_;
};

using ServerEntry = HRESULT(STDAPICALLTYPE*)();

struct Shared {
    std::unique_ptr<test_support::TempFolder> scratch;
    std::unique_ptr<Library> library;
    Snapshot before;
    bool registered = false;
    Image picture;
};
Shared* shared = nullptr;

void remove_settings() {
    const LSTATUS status = RegDeleteTreeA(HKEY_CURRENT_USER, camera_settings_key);
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
}

class Camera32Environment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        shared = new Shared;
        shared->scratch = std::make_unique<test_support::TempFolder>();
        shared->library = std::make_unique<Library>();
        ASSERT_TRUE(shared->library->loaded()) << "LoadLibrary of zelcam32.dll: " << GetLastError();

        shared->before = snapshot();
        const auto register_server = shared->library->function<ServerEntry>("DllRegisterServer");
        ASSERT_NE(register_server, nullptr);
        ASSERT_EQ(register_server(), S_OK);
        shared->registered = true;

        const std::wstring picture_path = shared->scratch->path().wstring() + L"\\quadrants.png";
        ASSERT_TRUE(write_png(picture_path, picture_width, picture_height, quadrant_picture_rgb()));
        auto picture = decode_picture(picture_path);
        ASSERT_TRUE(picture.has_value());
        shared->picture = std::move(*picture);

        remove_settings();
        const auto set_bg_image = shared->library->function<decltype(&zel_cam_set_bg_image)>("zel_cam_set_bg_image");
        const auto set_blur_level =
            shared->library->function<decltype(&zel_cam_set_blur_level)>("zel_cam_set_blur_level");
        ASSERT_TRUE(set_bg_image && set_blur_level);
        ASSERT_EQ(set_bg_image(narrow(picture_path).c_str()), 0);
        ASSERT_EQ(set_blur_level(0), 0);
    }
    void TearDown() override {
        if (shared->registered) {
            const auto unregister_server = shared->library->function<ServerEntry>("DllUnregisterServer");
            ASSERT_NE(unregister_server, nullptr);
            EXPECT_EQ(unregister_server(), S_OK);
            // Both views as they were before.
            const Snapshot after = snapshot();
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(after.server[i], shared->before.server[i]) << views[i]->name;
                EXPECT_EQ(after.instance[i], shared->before.instance[i]) << views[i]->name;
            }
        }
        remove_settings();
        delete shared;
        shared = nullptr;
        CoUninitialize();
    }
};
const auto* const environment = testing::AddGlobalTestEnvironment(new Camera32Environment);

// Where the registration landed, and where not.
TEST(Registration32, WritesTheMachines32BitViewOnly) {
    const Snapshot now = snapshot();
    // Through the 32-bit view and, as Windows stores it, under Wow6432Node.
    for (int i : {0, 2}) {
        EXPECT_EQ(_wcsicmp(now.server[i].c_str(), library_path().c_str()), 0)
            << views[i]->name << ": " << narrow(now.server[i]);
        EXPECT_NE(now.instance[i], L"absent") << views[i]->name;
    }
    // The 64-bit view's CLSID keys are untouched.
    EXPECT_EQ(now.server[1], shared->before.server[1]);
    EXPECT_EQ(now.instance[1], shared->before.instance[1]);
}

std::vector<std::string> listed_by(const std::string& host) {
    const auto result = test_support::run_process(host, {"list"}, {}, shared->scratch->path());
    EXPECT_TRUE(result.started) << host;
    EXPECT_EQ(result.exit_code, 0u) << host << ": " << result.out << result.err;
    std::vector<std::string> lines;
    test_support::split_crlf_lines(result.out, lines);
    return lines;
}

bool lists_ours(const std::vector<std::string>& lines) {
    const std::string tail = " " + narrow(camera_clsid) + " " + narrow(camera_name);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    });
}

TEST(CameraDevice32, IsListedWithItsClassAndBoundByName) {
    std::vector<Device> devices;
    std::size_t index = 0;
    expect_listed_with_its_class_and_bound(devices, index);
    if (HasFatalFailure()) return;

    // The 32-bit host program lists it too; the 64-bit one beside zelcam.exe
    // does not, as its own view holds no registration.
    EXPECT_TRUE(lists_ours(listed_by(test_support::own_folder() + "camera_host.exe")));
    const std::string host_64 = test_support::own_folder() + "..\\..\\bin\\camera_host.exe";
    ASSERT_NE(GetFileAttributesA(host_64.c_str()), INVALID_FILE_ATTRIBUTES) << host_64;
    if (shared->before.server[1] == L"absent") {
        EXPECT_FALSE(lists_ours(listed_by(host_64)));
    }
}

// The 32-bit ffmpeg lists the camera, by its name and class, and its 15
// formats.
TEST(Ffmpeg32, ListsTheCameraAndItsFormats) {
    constexpr unsigned timeout_ms = 60000;
    const auto folder = shared->scratch->path();
    const auto devices = ffmpeg_host::run_ffmpeg(ffmpeg_host::list_devices_arguments(), folder, timeout_ms);
    ASSERT_EQ(ffmpeg_host::listing_failure(devices, timeout_ms), "");
    EXPECT_TRUE(ffmpeg_host::lists_video_device(ffmpeg_host::listed_video_devices(devices.err), camera_name,
                                                camera_clsid))
        << devices.err;
    const auto options = ffmpeg_host::run_ffmpeg(ffmpeg_host::list_options_arguments(camera_name), folder, timeout_ms);
    ASSERT_EQ(ffmpeg_host::listing_failure(options, timeout_ms), "");
    EXPECT_EQ(ffmpeg_host::formats_difference(ffmpeg_host::listed_formats(options.err), ffmpeg_host::camera_formats()),
              "")
        << options.err;
}

// ---- Streaming ----

struct StreamCase {
    const char* type;
    PixelFormat pixel;
    int width;
    int height;
    ConnectWay way;
    SinkAllocator allocator;
};
const StreamCase stream_cases[] = {
    {"NV12", PixelFormat::nv12, 1280, 720, ConnectWay::connect_direct, SinkAllocator::own},
    {"I420", PixelFormat::i420, 640, 480, ConnectWay::render_stream, SinkAllocator::none},
    {"RGB24", PixelFormat::rgb24, 1280, 720, ConnectWay::connect, SinkAllocator::none},
    {"RGB32", PixelFormat::rgb32, 1920, 1080, ConnectWay::render_stream, SinkAllocator::own},
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.type << " " << c.width << "x" << c.height; }

std::string case_name(const testing::TestParamInfo<StreamCase>& info) {
    const char* ways[] = {"RenderStream", "ConnectDirect", "Connect"};
    return std::string(info.param.type) + "_" + std::to_string(info.param.width) + "x" +
           std::to_string(info.param.height) + "_" + ways[static_cast<int>(info.param.way)];
}

std::vector<std::uint8_t> rendered(const FrameFormat& format) {
    std::vector<std::uint8_t> bytes(zelcam::picture::frame_bytes(format));
    zelcam::picture::render_frame(shared->picture, 0, format, bytes.data());
    return bytes;
}

class Stream32 : public testing::TestWithParam<StreamCase> {};

TEST_P(Stream32, DeliversThePipelinesFramesThatLookRight) {
    const StreamCase& c = GetParam();
    DeviceStream stream;
    ASSERT_EQ(stream.open(camera_name, c.way, {subtype_named(c.type), c.width, c.height}, c.allocator, true), S_OK);
    CaptureGraph& graph = stream.graph;
    SinkFilter& sink = *stream.sink;
    VideoFormat connected;
    long image_bytes = 0;
    bool bottom_up = false;
    ASSERT_TRUE(graph.connected_format(connected, image_bytes, bottom_up));
    EXPECT_EQ(subtype_name(connected.subtype), c.type);
    const FrameFormat format{c.pixel, connected.width, connected.height};
    EXPECT_EQ(connected.width, c.width);
    EXPECT_EQ(connected.height, c.height);
    EXPECT_EQ(static_cast<std::size_t>(image_bytes), zelcam::picture::frame_bytes(format));

    ASSERT_EQ(graph.run(), S_OK);
    const bool arrived = sink.wait_for_samples(3, std::chrono::milliseconds(5000));
    ASSERT_EQ(graph.stop(), S_OK);
    ASSERT_TRUE(arrived);

    const auto want = rendered(format);
    const auto frames = sink.frames();
    ASSERT_FALSE(frames.empty());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], want) << "frame " << i << ": " << difference(frames[i], want);
    const RgbFrame seen = read_back(frames.back().data(), format, bottom_up);
    expect_what_a_person_sees(seen);

    // For a person to look at: camera_frames/<type>.png in the 32-bit tree.
    EXPECT_TRUE(save_frame_png(widen(test_support::own_folder() + "..\\camera_frames"), c.type, seen));
}

INSTANTIATE_TEST_SUITE_P(YuvAndRgb, Stream32, testing::ValuesIn(stream_cases), case_name);

// The 32-bit ffmpeg captures the same frames, in its own layout.
TEST(Ffmpeg32, CapturesThePipelinesFrames) {
    constexpr unsigned timeout_ms = 60000;
    for (const StreamCase& c : stream_cases) {
        const FrameFormat format{c.pixel, c.width, c.height};
        SCOPED_TRACE(ffmpeg_host::format_name(format));
        const auto folder = shared->scratch->path() / ffmpeg_host::format_name(format);
        std::filesystem::create_directories(folder);
        const ffmpeg_host::Capture capture{camera_name, format, 3, folder / "frames.raw", {}};
        const auto result = ffmpeg_host::run_ffmpeg(ffmpeg_host::capture_arguments(capture), folder, timeout_ms);
        EXPECT_EQ(ffmpeg_host::failure(result, timeout_ms), "");
        const auto frames = ffmpeg_host::read_raw_frames(capture.raw, format);
        EXPECT_EQ(frames.size(), 3u);
        const auto want = ffmpeg_host::as_ffmpeg_writes(rendered(format), format);
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(frames[i] == want) << "frame " << i << ": " << difference(frames[i], want);
        std::filesystem::remove(capture.raw);
    }
}

// The 32-bit host program, a process of its own, streams the camera and
// saves the newest frame's bytes.
TEST(CameraHost32, StreamsThePipelinesFrames) {
    const std::string saved = narrow(shared->scratch->path().wstring()) + "\\frame.bin";
    const auto result =
        test_support::run_process(test_support::own_folder() + "camera_host.exe",
                                  {"stream", "--format", "I420", "--size", "640x480", "--frames", "3", "--save", saved},
                                  {}, shared->scratch->path());
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_NE(result.out.find("connected I420 640x480 460800"), std::string::npos) << result.out;
    std::ifstream in(saved, std::ios::binary);
    const std::vector<std::uint8_t> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto want = rendered({PixelFormat::i420, 640, 480});
    EXPECT_EQ(got, want) << difference(got, want);
}

// The classic host graph in a 32-bit host: the Sample Grabber before a
// Null Renderer, 40 rounds of Run, two frames, Stop, every second one paused
// first. The paused renderer holds a Receive of ours while the graph stops;
// the 64-bit tests run the same graph in every type.
TEST(CameraHost32, ClassicSampleGrabberGraphNeverHangsOnStop) {
    const auto result = test_support::run_process(
        test_support::own_folder() + "camera_host.exe",
        {"grabber", "40", "--frames", "2", "--renderer", "--format", "RGB32", "--size", "1920x1080"}, {},
        shared->scratch->path(), 120000);
    ASSERT_NE(result.exit_code, 0xDEADu) << "the host hung; it printed:\n" << result.out;
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_NE(result.out.find("rounds 40 ok"), std::string::npos) << result.out;
}

} // namespace

// The camera in a real DirectShow graph: listed by the system device
// enumerator, bound by its name, connected to our sink in every type and
// size and in the ways hosts connect, streamed, and its frames compared byte
// for byte with the picture pipeline's output and read back as a person
// would see them. Settings are changed with zelcam.exe, as a user does.
#define STRSAFE_NO_DEPRECATE
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "camera_identity.h"
#include "capture_graph.h"
#include "child_process.h"
#include "device_stream.h"
#include "frame_readback.h"
#include "media_type.h"
#include "quadrant_picture.h"
#include "render.h"
#include "saved_setting.h"
#include "test_files.h"
#include "timing_attempts.h"
#include "wic_files.h"
#include "wide_text.h"

using namespace camera_host;
using zelcam::picture::FrameFormat;
using zelcam::picture::Image;
using zelcam::picture::PixelFormat;

namespace {

const wchar_t camera_name[] = ZELCAM_CAMERA_FRIENDLY_NAME;
const wchar_t camera_clsid[] = ZELCAM_CAMERA_CLSID_TEXT;
const wchar_t video_input_category[] = L"{860BB310-5D01-11d0-BD3B-00A0C911CE86}";
constexpr REFERENCE_TIME frame_interval = 333333; // 30 frames a second, in 100 ns

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

// ---- The camera registered as a user does it, and seen by the machine ----

std::string tool() { return test_support::own_folder() + "zelcam.exe"; }

// `zelcam.exe -r` registers the camera for this user under
// HKCU\Software\Classes, which Windows merges into HKEY_CLASSES_ROOT for the
// user's programs. Wine reads COM classes only from HKLM\Software\Classes,
// so the test copies the two keys the tool wrote there, and removes the
// copies (and the parent keys it had to create) and the user's registration
// (`zelcam.exe -u`) at the end. On Windows the copy would not be needed.
class UserRegistrationSeenByMachine {
public:
    explicit UserRegistrationSeenByMachine(const std::filesystem::path& scratch) : scratch_(scratch) {
        const std::wstring classes = L"Software\\Classes\\CLSID\\";
        const std::wstring clsid_key = classes + camera_clsid;
        const std::wstring category_key = classes + video_input_category;
        const std::wstring instance_parent = category_key + L"\\Instance";
        const std::wstring instance_key = instance_parent + L"\\" + camera_clsid;
        if (!run({"-r"})) return;
        // Parents before children, so that removal goes the other way.
        for (const std::wstring& key : {clsid_key, category_key, instance_parent, instance_key})
            if (!exists(key)) created_.push_back(key);
        ok_ = copy(clsid_key) && copy(instance_key);
    }
    ~UserRegistrationSeenByMachine() {
        // A key that was not there before holds only what the copy put there.
        for (auto key = created_.rbegin(); key != created_.rend(); ++key)
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, key->c_str());
        run({"-u"});
    }
    bool ok() const { return ok_; }

private:
    bool run(const std::vector<std::string>& args) const {
        const auto result = test_support::run_process(tool(), args, {}, scratch_);
        return result.started && result.exit_code == 0;
    }
    static bool exists(const std::wstring& key) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
        RegCloseKey(opened);
        return true;
    }
    static bool copy(const std::wstring& key) {
        HKEY from = nullptr;
        HKEY to = nullptr;
        bool copied = false;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &from) == ERROR_SUCCESS &&
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &to, nullptr) ==
                ERROR_SUCCESS)
            copied = RegCopyTreeW(from, nullptr, to) == ERROR_SUCCESS;
        if (from != nullptr) RegCloseKey(from);
        if (to != nullptr) RegCloseKey(to);
        return copied;
    }

    std::filesystem::path scratch_;
    std::vector<std::wstring> created_;
    bool ok_ = false;
};

// ---- Frame formats ----

struct TypeName {
    const char* name;
    PixelFormat pixel;
};
const TypeName types[] = {
    {"I420", PixelFormat::i420}, {"YUY2", PixelFormat::yuy2},   {"NV12", PixelFormat::nv12},
    {"RGB24", PixelFormat::rgb24}, {"RGB32", PixelFormat::rgb32},
};
struct Size {
    int width;
    int height;
};
const Size sizes[] = {{1920, 1080}, {1280, 720}, {640, 480}};

VideoFormat video_format(const TypeName& type, const Size& size) {
    return {subtype_named(type.name), size.width, size.height};
}

std::vector<std::uint8_t> rendered(const Image& picture, int level, const FrameFormat& format) {
    std::vector<std::uint8_t> bytes(zelcam::picture::frame_bytes(format));
    zelcam::picture::render_frame(picture, level, format, bytes.data());
    return bytes;
}

// ---- The suite's shared state ----

struct Shared {
    std::unique_ptr<test_support::TempFolder> scratch;
    std::unique_ptr<UserRegistrationSeenByMachine> registration;
    std::unique_ptr<SavedSetting> saved_level;
    std::unique_ptr<SavedSetting> saved_picture;
    std::wstring picture_path;
    Image picture;
    Image builtin;
};
Shared* shared = nullptr;

// Runs zelcam.exe with `args`; its exit status.
std::uint32_t run_tool(const std::vector<std::string>& args) {
    const auto result = test_support::run_process(tool(), args, {}, shared->scratch->path());
    return result.started ? result.exit_code : 0xFFFFFFFFu;
}

void set_picture(const std::string& path) { ASSERT_EQ(run_tool({"-bg=" + path}), 0u) << path; }
void set_level(int level) { ASSERT_EQ(run_tool({"-b=" + std::to_string(level)}), 0u); }

class CameraEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        shared = new Shared;
        shared->scratch = std::make_unique<test_support::TempFolder>();
        shared->saved_level = std::make_unique<SavedSetting>("BlurLevel");
        shared->saved_picture = std::make_unique<SavedSetting>("Background");
        shared->registration = std::make_unique<UserRegistrationSeenByMachine>(shared->scratch->path());
        ASSERT_TRUE(shared->registration->ok());

        shared->picture_path = shared->scratch->path().wstring() + L"\\quadrants.png";
        ASSERT_TRUE(write_png(shared->picture_path, picture_width, picture_height, quadrant_picture_rgb()));
        auto picture = decode_picture(shared->picture_path);
        ASSERT_TRUE(picture.has_value());
        shared->picture = std::move(*picture);
        auto builtin = decode_picture(test_support::windows_path(ZELCAM_BUILTIN_PICTURE));
        ASSERT_TRUE(builtin.has_value());
        shared->builtin = std::move(*builtin);

        set_picture(narrow(shared->picture_path));
        set_level(0);
    }
    void TearDown() override {
        delete shared;
        shared = nullptr;
        CoUninitialize();
    }
};
const auto* const environment = testing::AddGlobalTestEnvironment(new CameraEnvironment);

// ---- Streaming ----

// Our camera bound by its name and connected to a new sink.
struct Stream : DeviceStream {
    FrameFormat format;
    long image_bytes = 0;
    bool bottom_up = false;

    HRESULT open(ConnectWay way, const VideoFormat& asked, SinkAllocator allocator = SinkAllocator::own,
                 bool keep_frames = false) {
        const HRESULT result = DeviceStream::open(camera_name, way, asked, allocator, keep_frames);
        if (FAILED(result)) return result;
        VideoFormat connected;
        if (!graph.connected_format(connected, image_bytes, bottom_up)) return E_FAIL;
        for (const TypeName& type : types)
            if (subtype_named(type.name) == connected.subtype) format.pixel = type.pixel;
        format.width = connected.width;
        format.height = connected.height;
        return S_OK;
    }

    // Waits until a frame whose bytes hash to `hash` arrives after sample
    // `from`; its index, or nullopt after `timeout`.
    std::optional<std::size_t> wait_for_frame(std::uint64_t hash, std::size_t from, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (std::size_t next = from;;) {
            const auto samples = sink->samples();
            for (; next < samples.size(); ++next)
                if (samples[next].hash == hash) return next;
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            sink->wait_for_samples(next + 1, std::chrono::milliseconds(50));
        }
    }
};

const char* way_name(ConnectWay way) {
    const char* names[] = {"RenderStream", "ConnectDirect", "Connect"};
    return names[static_cast<int>(way)];
}

// Saves a frame as a person would see it, as camera_frames/<name>.png in the
// build tree.
bool save_png(const std::string& name, const RgbFrame& seen) {
    return save_frame_png(widen(test_support::own_folder() + "..\\camera_frames"), name, seen);
}

TEST(CameraDevice, IsListedWithItsClassAndBoundByName) {
    std::vector<Device> devices;
    std::size_t index = 0;
    expect_listed_with_its_class_and_bound(devices, index);
    if (HasFatalFailure()) return;

    // The host program lists it the same way, with its index.
    const auto listed = test_support::run_process(test_support::own_folder() + "camera_host.exe", {"list"}, {},
                                                  shared->scratch->path());
    ASSERT_EQ(listed.exit_code, 0u) << listed.out << listed.err;
    const std::string line = "device " + std::to_string(index) + " " + narrow(camera_clsid) + " " +
                             narrow(camera_name);
    std::vector<std::string> lines;
    test_support::split_crlf_lines(listed.out, lines);
    EXPECT_EQ(lines.size(), devices.size()) << listed.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << listed.out;
}

// Without SetFormat, the pin connects with its first capability, which is
// also what GetFormat answered.
TEST(CameraDevice, ConnectsWithItsFirstCapabilityByDefault) {
    for (ConnectWay way : {ConnectWay::render_stream, ConnectWay::connect_direct, ConnectWay::connect}) {
        SCOPED_TRACE(way_name(way));
        HRESULT error = S_OK;
        ComPtr<IBaseFilter> camera = bind_device(camera_name, error);
        ASSERT_TRUE(camera);
        CaptureGraph graph;
        ASSERT_EQ(graph.build(camera, make_sink(SinkAllocator::own)), S_OK);
        ASSERT_NE(graph.stream_config(), nullptr);
        AM_MEDIA_TYPE* current = nullptr;
        ASSERT_EQ(graph.stream_config()->GetFormat(&current), S_OK);
        AM_MEDIA_TYPE* first = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        ASSERT_EQ(graph.stream_config()->GetStreamCaps(0, &first, reinterpret_cast<BYTE*>(&caps)), S_OK);
        EXPECT_EQ(current->subtype, first->subtype);
        ASSERT_EQ(current->cbFormat, first->cbFormat);
        EXPECT_EQ(std::memcmp(current->pbFormat, first->pbFormat, first->cbFormat), 0);

        ASSERT_EQ(graph.connect(way, {}), S_OK);
        AM_MEDIA_TYPE connected{};
        ASSERT_EQ(graph.capture_pin()->ConnectionMediaType(&connected), S_OK);
        EXPECT_EQ(connected.subtype, first->subtype);
        const auto* got = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
        const auto* want = reinterpret_cast<const VIDEOINFOHEADER*>(first->pbFormat);
        EXPECT_EQ(got->bmiHeader.biWidth, want->bmiHeader.biWidth);
        EXPECT_EQ(got->bmiHeader.biHeight, want->bmiHeader.biHeight);
        EXPECT_EQ(got->AvgTimePerFrame, frame_interval);
        free_media_type(connected);
        delete_media_type(current);
        delete_media_type(first);
    }
}

// One case: a type, a size, a way to connect and an allocator.
struct FormatCase {
    TypeName type;
    Size size;
    ConnectWay way;
    SinkAllocator allocator;
};

std::vector<FormatCase> format_cases() {
    std::vector<FormatCase> cases;
    int i = 0;
    for (const TypeName& type : types)
        for (const Size& size : sizes) {
            // Every way meets both allocators across the cases.
            cases.push_back({type, size, static_cast<ConnectWay>(i % 3),
                             (i / 3) % 2 == 0 ? SinkAllocator::own : SinkAllocator::none});
            ++i;
        }
    return cases;
}

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.type.name << " " << c.size.width << "x" << c.size.height;
}

std::string case_name(const testing::TestParamInfo<FormatCase>& info) {
    return std::string(info.param.type.name) + "_" + std::to_string(info.param.size.width) + "x" +
           std::to_string(info.param.size.height) + "_" + way_name(info.param.way) +
           (info.param.allocator == SinkAllocator::own ? "_SinkAllocator" : "_SourceAllocator");
}

class EveryFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(EveryFormat, DeliversThePipelinesFramesThatLookRight) {
    const FormatCase& c = GetParam();
    Stream stream;
    ASSERT_EQ(stream.open(c.way, video_format(c.type, c.size), c.allocator, true), S_OK);
    EXPECT_EQ(stream.format.pixel, c.type.pixel);
    EXPECT_EQ(stream.format.width, c.size.width);
    EXPECT_EQ(stream.format.height, c.size.height);
    const std::size_t bytes = zelcam::picture::frame_bytes(stream.format);
    EXPECT_EQ(static_cast<std::size_t>(stream.image_bytes), bytes);

    ASSERT_EQ(stream.graph.run(), S_OK);
    const bool arrived = stream.sink->wait_for_samples(3, std::chrono::milliseconds(5000));
    ASSERT_EQ(stream.graph.stop(), S_OK);
    ASSERT_TRUE(arrived);

    const SinkRecord record = stream.sink->record();
    EXPECT_TRUE(record.allocator_notified);
    // The camera takes the allocator the sink offers; one in between (the
    // Smart Tee that Wine's RenderStream inserts) brings its own.
    if (stream.graph.sink_is_direct()) {
        EXPECT_EQ(record.allocator_is_own, c.allocator == SinkAllocator::own);
    }
    EXPECT_GE(static_cast<std::size_t>(record.buffer_size), bytes);
    const auto want = rendered(shared->picture, 0, stream.format);
    const auto frames = stream.sink->frames();
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], want) << "frame " << i << ": " << difference(frames[i], want);

    const RgbFrame seen = read_back(frames.back().data(), stream.format, stream.bottom_up);
    expect_what_a_person_sees(seen);
    if (c.size.width == 1280) {
        EXPECT_TRUE(save_png(c.type.name, seen));
    }
}

INSTANTIATE_TEST_SUITE_P(TypesAndSizes, EveryFormat, testing::ValuesIn(format_cases()), case_name);

// A level set by another process reaches the frames of a running graph
// within 100 ms of the write, which the test sees through its own change
// notice on the settings key.
struct LevelCase {
    TypeName type;
    Size size;
    int level;
};
void PrintTo(const LevelCase& c, std::ostream* out) {
    *out << c.type.name << " " << c.size.width << "x" << c.size.height << " level " << c.level;
}
const LevelCase level_cases[] = {
    {types[0], {1280, 720}, 2}, {types[1], {1280, 720}, 4},   {types[2], {640, 480}, 6},
    {types[3], {1280, 720}, 8}, {types[4], {1920, 1080}, 10}, // the most work there is
};

class LevelChange : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelChange, ReachesRunningFramesWithin100Ms) {
    const TypeName& type = GetParam().type;
    const int level = GetParam().level;
    Stream stream;
    ASSERT_EQ(stream.open(ConnectWay::render_stream, video_format(type, GetParam().size)), S_OK);
    ASSERT_EQ(stream.graph.run(), S_OK);
    const auto sharp = fnv1a(rendered(shared->picture, 0, stream.format));
    const auto render_start = std::chrono::steady_clock::now();
    const auto blurred_bytes = rendered(shared->picture, level, stream.format);
    const auto render_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                 render_start).count();
    const auto blurred = fnv1a(blurred_bytes);

    // From the moment the write is noticed to the arrival of the first frame
    // at the new level. A busy machine can hold up the camera's streaming
    // thread past the 100 ms; the change is then made again from level 0
    // (timing_attempts.h), to the same goal.
    SinkRecord record;
    std::optional<std::size_t> index;
    const std::string problem = timing::within_attempts("level change", [&]() -> std::string {
        const std::size_t reset_at = stream.sink->samples().size();
        if (run_tool({"-b=0"}) != 0u) return "zelcam.exe -b=0 failed";
        if (!stream.wait_for_frame(sharp, reset_at, std::chrono::milliseconds(5000))) return "no frame at level 0";
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, camera_settings_key, 0, KEY_NOTIFY, &key) != ERROR_SUCCESS)
            return "the settings key cannot be watched";
        const UniqueHandle changed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        const LSTATUS watched = RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed.get(), TRUE);
        if (watched != ERROR_SUCCESS) {
            RegCloseKey(key);
            return "the settings key cannot be watched";
        }
        const std::size_t before = stream.sink->samples().size();
        auto child = test_support::start_process(tool(), {"-b=" + std::to_string(level)}, {},
                                                 shared->scratch->path() / "out.txt",
                                                 shared->scratch->path() / "err.txt");
        if (!child.started()) {
            RegCloseKey(key);
            return "zelcam.exe did not start";
        }
        const DWORD noticed = WaitForSingleObject(changed.get(), 20000);
        const std::uint64_t written_us = stream.sink->now_us();
        RegCloseKey(key);
        index = stream.wait_for_frame(blurred, before, std::chrono::milliseconds(3000));
        WaitForSingleObject(child.process.get(), 20000);
        record = stream.sink->record();
        if (noticed != WAIT_OBJECT_0) return "the write was never noticed";
        if (!index) return "no frame at level " + std::to_string(level) + ": the newest is " +
                           difference(record.newest, blurred_bytes);
        const std::uint64_t arrival = record.samples[*index].arrival_us;
        const long long took_us = static_cast<long long>(arrival) - static_cast<long long>(written_us);
        std::printf("level %d reached the frames %.1f ms after the write (rendering it here took %.1f ms)\n", level,
                    double(took_us) / 1000.0, double(render_us) / 1000.0);
        if (took_us > 100000) return "the level reached the frames after " + std::to_string(took_us / 1000) + " ms";
        return "";
    });
    stream.graph.stop();
    set_level(0);
    EXPECT_EQ(problem, "");
    if (!index) return;
    // The newest frame, still at the new level, for a person to look at.
    ASSERT_EQ(record.samples.back().hash, blurred);
    const auto seen = read_back(record.newest.data(), stream.format, stream.bottom_up);
    EXPECT_TRUE(save_png(std::string(type.name) + "_level" + std::to_string(level), seen));
    // Frames kept coming throughout.
    EXPECT_GT(record.samples.size(), *index);
}

INSTANTIATE_TEST_SUITE_P(Types, LevelChange, testing::ValuesIn(level_cases),
                         [](const testing::TestParamInfo<LevelCase>& named) {
                             return std::string(named.param.type.name) + "_" + std::to_string(named.param.size.width) +
                                    "x" + std::to_string(named.param.size.height);
                         });

// A PNG file whose header claims `width` x `height` RGB pixels and whose
// data is an empty compressed stream: a decoder learns the size at once and
// finds nothing to decode.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    const auto crc32 = [](const std::string& bytes) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char byte : bytes) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    const auto big_endian = [](std::uint32_t value) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
        return bytes;
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        return big_endian(static_cast<std::uint32_t>(data.size())) + type + data + big_endian(crc32(type + data));
    };
    const std::string header = big_endian(width) + big_endian(height) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string empty_stream("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", empty_stream) +
           chunk("IEND", "");
}

// A picture that cannot be used gives the built-in picture, and frames keep
// coming at their rate; a good picture set afterwards shows again.
TEST(UnusablePicture, GivesTheBuiltInPictureAndFramesKeepComing) {
    const std::string scratch = shared->scratch->path().string();
    test_support::write_file(scratch + "\\corrupt.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(600, 'x'));
    test_support::write_file(scratch + "\\huge.png", png_claiming(100000, 100000));
    ASSERT_TRUE(test_support::make_folder(scratch + "\\folder.png"));
    // A pipe that exists and never sends anything: opening it must not hang
    // the camera.
    const UniqueHandle pipe(CreateNamedPipeA("\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 4096, 4096, 0,
                                             nullptr));
    ASSERT_TRUE(pipe.valid());
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"no picture set", std::nullopt},
        {"missing", scratch + "\\missing.png"},
        {"corrupt", scratch + "\\corrupt.png"},
        {"a folder", scratch + "\\folder.png"},
        {"a pipe", std::string("\\\\.\\pipe\\x")},
        {"a device", std::string("CON")},
        {"100000 x 100000 pixels", scratch + "\\huge.png"},
    };
    Stream stream;
    ASSERT_EQ(stream.open(ConnectWay::connect, {subtype_named("YUY2"), 640, 480}), S_OK);
    ASSERT_EQ(stream.graph.run(), S_OK);
    const auto good = fnv1a(rendered(shared->picture, 0, stream.format));
    const auto builtin = fnv1a(rendered(shared->builtin, 0, stream.format));
    ASSERT_TRUE(stream.wait_for_frame(good, 0, std::chrono::milliseconds(5000)).has_value());
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        const std::size_t before = stream.sink->samples().size();
        if (path) {
            set_picture(*path);
        } else {
            RegDeleteKeyValueA(HKEY_CURRENT_USER, camera_settings_key, "Background");
        }
        const auto shown = stream.wait_for_frame(builtin, before, std::chrono::milliseconds(3000));
        EXPECT_TRUE(shown.has_value())
            << difference(stream.sink->record().newest, rendered(shared->builtin, 0, stream.format));
        // Ten more frames within a second, each the built-in picture.
        const std::size_t from = stream.sink->samples().size();
        EXPECT_TRUE(stream.sink->wait_for_samples(from + 10, std::chrono::milliseconds(1000)));
        const SinkRecord record = stream.sink->record();
        for (std::size_t i = from; i < record.samples.size(); ++i)
            EXPECT_EQ(record.samples[i].hash, builtin) << "frame " << i;
        if (!path && record.samples.back().hash == builtin) {
            EXPECT_TRUE(save_png("builtin", read_back(record.newest.data(), stream.format, stream.bottom_up)));
        }
        set_picture(narrow(shared->picture_path));
        EXPECT_TRUE(stream.wait_for_frame(good, record.samples.size(), std::chrono::milliseconds(3000)).has_value());
    }
    stream.graph.stop();
}

// Time stamps at the frame interval against the graph's clock, with no drift
// against real time: 300 frames in 10 seconds, give or take one.
TEST(Timing, StampsAtTheFrameIntervalWithoutDrift) {
    Stream stream;
    ASSERT_EQ(stream.open(ConnectWay::connect_direct, {subtype_named("YUY2"), 640, 480}), S_OK);
    ASSERT_EQ(stream.graph.run(), S_OK);
    ASSERT_TRUE(stream.sink->wait_for_samples(1, std::chrono::milliseconds(5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10300));
    ASSERT_EQ(stream.graph.stop(), S_OK);
    const auto samples = stream.sink->samples();
    ASSERT_GE(samples.size(), 2u);
    const std::uint64_t first = samples.front().arrival_us;
    const auto in_ten_seconds = std::count_if(samples.begin(), samples.end(), [&](const SampleRecord& s) {
        return s.arrival_us < first + 10000000;
    });
    EXPECT_NEAR(static_cast<double>(in_ten_seconds), 300.0, 1.0);
    EXPECT_GE(samples.front().start, 0) << "the first frame's time";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(samples[i].has_time && samples[i].has_stop) << "frame " << i;
        EXPECT_EQ(samples[i].stop - samples[i].start, frame_interval) << "frame " << i;
        if (i > 0) {
            // A late frame may be stamped a little late, never by a frame.
            const REFERENCE_TIME step = samples[i].start - samples[i - 1].start;
            EXPECT_NEAR(static_cast<double>(step), double(frame_interval), double(frame_interval) / 2) << "frame " << i;
        }
    }
    // Stamps and real time agree at the end to within one frame.
    const double stamped = double(samples.back().start - samples.front().start) / 10.0;   // microseconds
    const double elapsed = double(samples.back().arrival_us - samples.front().arrival_us); // microseconds
    EXPECT_NEAR(stamped, elapsed, 33333.0);
    std::printf("%d frames in 10 s; stamps and arrivals %.1f ms apart after %zu frames\n",
                static_cast<int>(in_ten_seconds), (stamped - elapsed) / 1000.0, samples.size());
}

// A live source sends only while running: nothing while paused (and its
// GetState says it cannot cue), nothing after Stop returned.
TEST(LiveSource, SendsOnlyWhileRunning) {
    Stream stream;
    ASSERT_EQ(stream.open(ConnectWay::connect_direct, {subtype_named("RGB32"), 640, 480}), S_OK);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        stream.sink->clear();
        ASSERT_TRUE(SUCCEEDED(stream.graph.pause()));
        FILTER_STATE state = State_Stopped;
        EXPECT_EQ(stream.graph.source_state(state, 100), VFW_S_CANT_CUE);
        EXPECT_EQ(state, State_Paused);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(stream.sink->samples().size(), 0u) << "samples while paused";
        ASSERT_EQ(stream.graph.run(), S_OK);
        EXPECT_EQ(stream.graph.source_state(state, 100), S_OK);
        EXPECT_EQ(state, State_Running);
        EXPECT_TRUE(stream.sink->wait_for_samples(5, std::chrono::milliseconds(3000)));
        ASSERT_EQ(stream.graph.stop(), S_OK);
        const SinkRecord at_stop = stream.sink->record();
        for (const SampleRecord& sample : at_stop.samples) EXPECT_TRUE(sample.while_running);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(stream.sink->samples().size(), at_stop.samples.size()) << "samples after Stop";
        EXPECT_EQ(stream.graph.source_state(state, 100), S_OK);
        EXPECT_EQ(state, State_Stopped);
    }
}

// The host program in another process, STA: its frames are the pipeline's
// too, and it says what it connected.
TEST(Hosts, AnotherProcessStreamsTheSameFrames) {
    const auto saved = shared->scratch->path() / "frame.bin";
    const auto result = test_support::run_process(
        test_support::own_folder() + "camera_host.exe",
        {"stream", "--format", "NV12", "--size", "640x480", "--frames", "5", "--connect", "connect", "--save",
         saved.string()},
        {}, shared->scratch->path());
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    std::vector<std::string> lines;
    EXPECT_TRUE(test_support::split_crlf_lines(result.out, lines)) << result.out;
    const FrameFormat format{PixelFormat::nv12, 640, 480};
    const std::size_t bytes = zelcam::picture::frame_bytes(format);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    EXPECT_EQ(lines[0], "connected NV12 640x480 " + std::to_string(bytes));
    int threads = 0;
    EXPECT_EQ(std::sscanf(lines[1].c_str(), "threads %d", &threads), 1) << lines[1];
    EXPECT_GE(threads, 2) << "the camera's streaming and frames threads";
    EXPECT_EQ(lines[3].rfind("cpu ", 0), 0u) << lines[3];
    int received = 0, right = 0;
    ASSERT_EQ(std::sscanf(lines[2].c_str(), "frames %d %d", &received, &right), 2) << lines[2];
    EXPECT_GE(received, 5);
    EXPECT_EQ(right, received);
    const std::string frame = test_support::read_file(saved);
    const auto want = rendered(shared->picture, 0, format);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.end()), want);
}

// Stop, SetFormat to another size on the connected pin, Run: either the
// whole chain takes the new size and its frames come, or SetFormat fails and
// the graph streams at the old size as before; never S_OK without frames.
// The camera reconnects itself and every filter that passes its frames
// through; after RenderStream that is a Smart Tee (Wine puts one in for the
// capture pin; Windows does for a host's preview), whose output to the sink
// must change too.
TEST(LiveSource, TakesAnotherSizeWhileConnectedOrRefusesIt) {
    struct Case {
        ConnectWay way;
        long sink_widest; // 0: the sink takes any size
    };
    const Case cases[] = {
        {ConnectWay::render_stream, 0}, {ConnectWay::connect_direct, 0}, {ConnectWay::connect, 0},
        {ConnectWay::render_stream, 640}, {ConnectWay::connect_direct, 640}, {ConnectWay::connect, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(way_name(c.way)) + (c.sink_widest > 0 ? ", the sink refuses 1280" : ""));
        Stream stream;
        ASSERT_EQ(stream.open(c.way, {subtype_named("RGB32"), 640, 480}), S_OK);
        stream.sink->refuse_wider_than(c.sink_widest);
        ASSERT_EQ(stream.graph.run(), S_OK);
        EXPECT_TRUE(stream.sink->wait_for_samples(2, std::chrono::milliseconds(3000)));
        const HRESULT changed = stream.graph.set_format_connected({subtype_named("RGB32"), 1280, 720});
        if (c.sink_widest > 0)
            EXPECT_EQ(changed, VFW_E_INVALIDMEDIATYPE);
        else
            ASSERT_EQ(changed, S_OK);
        const long want_width = SUCCEEDED(changed) ? 1280 : 640;
        const long want_height = SUCCEEDED(changed) ? 720 : 480;
        VideoFormat connected;
        long image_bytes = 0;
        bool bottom_up = false;
        ASSERT_TRUE(stream.graph.connected_format(connected, image_bytes, bottom_up));
        EXPECT_EQ(connected.width, want_width);
        EXPECT_EQ(connected.height, want_height);
        AM_MEDIA_TYPE at_sink{};
        ASSERT_TRUE(stream.sink->connection_type(at_sink));
        const LONG sink_width = reinterpret_cast<const VIDEOINFOHEADER*>(at_sink.pbFormat)->bmiHeader.biWidth;
        free_media_type(at_sink);
        EXPECT_EQ(sink_width, want_width);
        stream.sink->clear();
        ASSERT_EQ(stream.graph.run(), S_OK);
        EXPECT_TRUE(stream.sink->wait_for_samples(3, std::chrono::milliseconds(3000)))
            << "no frames after the change; the sink is connected " << sink_width << " wide";
        stream.graph.stop();
        for (const SampleRecord& sample : stream.sink->samples()) EXPECT_EQ(sample.length, want_width * want_height * 4);
    }
}

// Two host processes at once, each changing the size 100 times, one STA
// and one MTA: no failure, every frame of its size, and no growth of
// handles or memory after the first cycles.
TEST(Hosts, TwoAtOnceCycleStopSetFormatRun) {
    struct Host {
        std::vector<std::string> args;
        std::string out_name;
        test_support::ChildProcess child;
    };
    Host hosts[2];
    hosts[0].args = {"cycles", "100", "--format", "YUY2", "--size", "1280x720", "--connect", "render", "--mta"};
    hosts[0].out_name = "a";
    hosts[1].args = {"cycles", "100", "--format", "RGB32", "--size", "640x480", "--connect", "connect",
                     "--allocator", "none", "--resize", "setformat"};
    hosts[1].out_name = "b";
    const auto folder = shared->scratch->path();
    for (Host& host : hosts) {
        host.child = test_support::start_process(test_support::own_folder() + "camera_host.exe", host.args, {},
                                                 folder / (host.out_name + ".out"), folder / (host.out_name + ".err"));
        ASSERT_TRUE(host.child.started());
    }
    for (Host& host : hosts) {
        SCOPED_TRACE(host.out_name);
        ASSERT_EQ(WaitForSingleObject(host.child.process.get(), 240000), WAIT_OBJECT_0);
        DWORD status = 0;
        GetExitCodeProcess(host.child.process.get(), &status);
        const std::string out = test_support::read_file(folder / (host.out_name + ".out"));
        ASSERT_EQ(status, 0u) << out << test_support::read_file(folder / (host.out_name + ".err"));
        EXPECT_NE(out.find("cycles 100 ok\r\n"), std::string::npos) << out;
        unsigned long handles_start = 0, handles_end = 0;
        unsigned long long memory_start = 0, memory_end = 0;
        const std::size_t handles_at = out.find("handles ");
        const std::size_t memory_at = out.find("memory ");
        ASSERT_TRUE(handles_at != std::string::npos && memory_at != std::string::npos) << out;
        ASSERT_EQ(std::sscanf(out.c_str() + handles_at, "handles %lu %lu", &handles_start, &handles_end), 2) << out;
        ASSERT_EQ(std::sscanf(out.c_str() + memory_at, "memory %llu %llu", &memory_start, &memory_end), 2) << out;
        std::printf("host %s: handles %lu then %lu, private bytes %llu then %llu\n", host.out_name.c_str(),
                    handles_start, handles_end, memory_start, memory_end);
        EXPECT_LE(handles_end, handles_start + 2) << out;
        // Less than one 1280x720 frame's worth over 90 cycles.
        EXPECT_LE(memory_end, memory_start + 1024 * 1024) << out;
    }
}

// The classic host graph, RenderStream(PIN_CATEGORY_CAPTURE) into the
// system's Sample Grabber with a callback, with a Null Renderer after it and
// with nothing after it, in every type at 1920x1080: 400 rounds of Run, two
// frames, Stop, every second one paused first, each Stop at another phase
// of the frame interval. Stopping a running graph pauses downstream first,
// and the paused Null Renderer holds a Receive of ours until it is stopped:
// a camera whose Pause waited for its streaming thread hung such a host's
// Stop about once in 15 to 150 rounds. Each round's first sample is stamped
// with stream time 0 and arrives when the graph's clock reaches the start
// it gave the filters (Wine's graph starts about 200 ms after Run). Windows'
// graph pauses before it stops too; its renderers were not run here.
TEST(Hosts, ClassicSampleGrabberGraphsNeverHangOnStop) {
    struct Host {
        std::string name;
        std::vector<std::string> args;
        test_support::ChildProcess child;
    };
    std::vector<Host> hosts;
    for (const TypeName& type : types) {
        for (const bool renderer : {true, false}) {
            Host host;
            host.name = std::string(type.name) + (renderer ? "-renderer" : "-grabber");
            host.args = {"grabber", "40", "--frames", "2", "--format", type.name, "--size", "1920x1080"};
            if (renderer) host.args.push_back("--renderer");
            hosts.push_back(std::move(host));
        }
    }
    const auto folder = shared->scratch->path();
    for (Host& host : hosts) {
        host.child = test_support::start_process(test_support::own_folder() + "camera_host.exe", host.args, {},
                                                 folder / (host.name + ".out"), folder / (host.name + ".err"));
        ASSERT_TRUE(host.child.started()) << host.name;
    }
    for (Host& host : hosts) {
        SCOPED_TRACE(host.name);
        const DWORD waited = WaitForSingleObject(host.child.process.get(), 120000);
        if (waited != WAIT_OBJECT_0) TerminateProcess(host.child.process.get(), 0xDEAD);
        const std::string out = test_support::read_file(folder / (host.name + ".out"));
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "the host hung; its last lines:\n" << out.substr(out.size() > 300 ? out.size() - 300 : 0);
        DWORD status = 0;
        GetExitCodeProcess(host.child.process.get(), &status);
        ASSERT_EQ(status, 0u) << out << test_support::read_file(folder / (host.name + ".err"));
        EXPECT_NE(out.find("rounds 40 ok\r\n"), std::string::npos) << out;
        std::vector<std::string> lines;
        ASSERT_TRUE(test_support::split_crlf_lines(out, lines)) << out;
        long long latest = 0;
        int firsts = 0;
        for (const std::string& line : lines) {
            long long stamp = -1, arrival = -1;
            if (std::sscanf(line.c_str(), "first %lld %lld", &stamp, &arrival) != 2) continue;
            ++firsts;
            EXPECT_EQ(stamp, 0) << line;
            latest = std::max(latest, arrival);
        }
        EXPECT_EQ(firsts, 40) << out;
        std::printf("%s: 40 rounds; the latest first frame came %lld ms after Run\n", host.name.c_str(), latest / 10000);
    }
}

} // namespace

// ffmpeg, a real DirectShow host program, with our camera under Wine: the
// camera registered for the machine (its own DllRegisterServer, as regsvr32
// calls it) is listed by ffmpeg and gone once removed, offers ffmpeg its 15
// formats, and ffmpeg's captures in each of them hold the picture
// pipeline's frames byte for byte and look right in ffmpeg's own PNG. A
// change of level reaches a running capture, a capture killed mid-stream
// leaves nothing that stops the next one, two ffmpegs stream at once, and
// the test source selected as the webcam reaches ffmpeg through the camera.
// Each ffmpeg runs with a time limit: a hang fails its test and says so.
//
// What Wine cannot show: ffmpeg's Windows build talks to Wine's own
// DirectShow (quartz, devenum, qcap), not Windows'; Windows' filter graph,
// its capture graph builder's filters and a real webcam's driver are not
// exercised here.
#define STRSAFE_NO_DEPRECATE
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_identity.h"
#include "camera_list.h"
#include "child_process.h"
#include "expected_frames.h"
#include "ffmpeg_host.h"
#include "frame_readback.h"
#include "quadrant_picture.h"
#include "render.h"
#include "saved_setting.h"
#include "source_environment.h"
#include "test_files.h"
#include "test_source_control.h"
#include "wic_files.h"
#include "wide_text.h"

using namespace camera_host;
using namespace ffmpeg_host;
using zelcam::picture::FrameFormat;
using zelcam::picture::Image;
using zelcam::picture::PixelFormat;

namespace {

const std::wstring camera_name = ZELCAM_CAMERA_FRIENDLY_NAME;

// Listing, and short captures, take a few seconds under Wine; a stream of
// its own takes as long as its frames.
constexpr unsigned list_timeout_ms = 60000;
constexpr unsigned capture_timeout_ms = 60000;
constexpr auto frames_flowing_within = std::chrono::seconds(20);

std::string tool() { return test_support::own_folder() + "zelcam.exe"; }
std::wstring camera_library() { return widen(test_support::own_folder() + "zelcam.dll"); }

struct Shared {
    std::unique_ptr<test_support::TempFolder> scratch;
    SavedSettings saved; // put back when the program ends
    test_source::Counters counters; // held open, so the test source's counts outlive ffmpeg
    std::string picture_path;
    Image picture;
};
Shared* shared = nullptr;

void tool_ok(const std::vector<std::string>& args) {
    const auto result = test_support::run_process(tool(), args, {}, shared->scratch->path());
    ASSERT_EQ(result.exit_code, 0u) << args.front() << ": " << result.out << result.err;
}

// The camera shows the quadrant picture at `level`, with no webcam.
void show_picture(int level) { tool_ok({"-d=99", "-b=" + std::to_string(level), "-bg=" + shared->picture_path}); }

class FfmpegEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        shared = new Shared;
        shared->scratch = std::make_unique<test_support::TempFolder>();
        ASSERT_TRUE(shared->counters.valid());
        ASSERT_EQ(test_source::register_source(camera_library()), S_OK);

        const std::wstring picture_path = shared->scratch->path().wstring() + L"\\quadrants.png";
        ASSERT_TRUE(write_png(picture_path, picture_width, picture_height, quadrant_picture_rgb()));
        auto picture = decode_picture(picture_path);
        ASSERT_TRUE(picture.has_value());
        shared->picture = std::move(*picture);
        shared->picture_path = narrow(picture_path);
        show_picture(0);
    }
    void TearDown() override {
        test_source::unregister_source(camera_library());
        delete shared;
        shared = nullptr;
        CoUninitialize();
    }
};
const auto* const environment = testing::AddGlobalTestEnvironment(new FfmpegEnvironment);

// A folder of its own for one ffmpeg run's files.
std::filesystem::path run_folder(const std::string& name) {
    const auto folder = shared->scratch->path() / name;
    std::filesystem::create_directories(folder);
    return folder;
}

std::vector<std::uint8_t> rendered(const FrameFormat& format, int level = 0) {
    std::vector<std::uint8_t> bytes(zelcam::picture::frame_bytes(format));
    zelcam::picture::render_frame(shared->picture, level, format, bytes.data());
    return as_ffmpeg_writes(bytes, format);
}

// Waits until the raw file of a running capture holds `count` frames; false
// when the capture ended or the time ran out first.
bool wait_for_frames(const test_support::ChildProcess& child, const Capture& capture, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + frames_flowing_within;
    while (raw_frames_written(capture.raw, capture.format) < count) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (WaitForSingleObject(child.process.get(), 20) == WAIT_OBJECT_0)
            return raw_frames_written(capture.raw, capture.format) >= count;
    }
    return true;
}

// ---- Listing ----

std::vector<ListedDevice> listed_by_ffmpeg() {
    const auto result = run_ffmpeg(list_devices_arguments(), run_folder("list"), list_timeout_ms);
    EXPECT_EQ(listing_failure(result, list_timeout_ms), "");
    return listed_video_devices(result.err);
}

bool lists_camera(const std::vector<ListedDevice>& devices) {
    return lists_video_device(devices, camera_name, ZELCAM_CAMERA_CLSID_TEXT);
}

TEST(FfmpegLists, TheCameraWhileRegisteredAndNotOnceRemoved) {
    EXPECT_TRUE(lists_camera(listed_by_ffmpeg()));
    ASSERT_EQ(test_source::unregister_source(camera_library()), S_OK);
    const auto after_removal = listed_by_ffmpeg();
    ASSERT_EQ(test_source::register_source(camera_library()), S_OK);
    for (const ListedDevice& device : after_removal) EXPECT_NE(device.name, narrow(camera_name));
    EXPECT_TRUE(lists_camera(listed_by_ffmpeg())) << "registered again";
}

TEST(FfmpegLists, TheCamerasFifteenFormats) {
    const auto result = run_ffmpeg(list_options_arguments(camera_name), run_folder("options"), list_timeout_ms);
    ASSERT_EQ(listing_failure(result, list_timeout_ms), "");
    EXPECT_EQ(formats_difference(listed_formats(result.err), camera_formats()), "") << result.err;
}

// ---- Capturing ----

class EveryFormat : public testing::TestWithParam<FrameFormat> {};

// Three frames, each the pipeline's; the last read back as a person sees it,
// and ffmpeg's own PNG of the first (its conversion, not ours) too.
TEST_P(EveryFormat, CapturesThePipelinesFramesThatLookRight) {
    const FrameFormat format = GetParam();
    const auto folder = run_folder(format_name(format));
    const Capture capture{camera_name, format, 3, folder / "frames.raw", folder / "first.png"};
    const auto result = run_ffmpeg(capture_arguments(capture), folder, capture_timeout_ms);
    ASSERT_EQ(failure(result, capture_timeout_ms), "");

    const auto frames = read_raw_frames(capture.raw, format);
    EXPECT_EQ(frames.size(), 3u);
    const auto want = rendered(format);
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(frames[i] == want) << "frame " << i << ": " << difference(frames[i], want);
    if (!frames.empty()) {
        SCOPED_TRACE("the raw frame");
        expect_what_a_person_sees(read_back(frames.back().data(), format, false));
    }
    const auto png = decode_picture(capture.png.wstring());
    ASSERT_TRUE(png.has_value()) << "ffmpeg's PNG";
    {
        SCOPED_TRACE("ffmpeg's PNG");
        expect_what_a_person_sees(rgb_of(*png));
    }
    if (format.width == 1280) {
        const auto saved = std::filesystem::path(test_support::own_folder()) / ".." / "ffmpeg_frames";
        std::filesystem::create_directories(saved);
        EXPECT_TRUE(test_support::copy_file(capture.png, saved / (format_name(format) + ".png")));
    }
    std::filesystem::remove(capture.raw);
}

INSTANTIATE_TEST_SUITE_P(CameraFormats, EveryFormat, testing::ValuesIn(camera_formats()),
                         [](const testing::TestParamInfo<FrameFormat>& row) { return format_name(row.param); });

// A level set while ffmpeg captures: its frames go from the sharp picture to
// the blurred one once, and every frame is one of the two.
TEST(FfmpegStreams, ALevelChangeReachesARunningCapture) {
    const FrameFormat format{PixelFormat::yuy2, 640, 480};
    const auto folder = run_folder("level");
    const Capture capture{camera_name, format, 60, folder / "frames.raw", {}};
    auto child = start_ffmpeg(capture_arguments(capture), folder / "err.txt");
    ASSERT_TRUE(child.started());
    const bool flowing = wait_for_frames(child, capture, 5);
    if (flowing) tool_ok({"-b=6"});
    const auto result = test_support::finish_process(child, {}, folder / "err.txt", capture_timeout_ms);
    show_picture(0);
    ASSERT_TRUE(flowing) << "no frames: " << test_support::read_file(folder / "err.txt");
    ASSERT_EQ(failure(result, capture_timeout_ms), "");

    const auto frames = read_raw_frames(capture.raw, format);
    ASSERT_EQ(frames.size(), 60u);
    const auto sharp = rendered(format, 0);
    const auto blurred = rendered(format, 6);
    EXPECT_TRUE(frames.front() == sharp) << difference(frames.front(), sharp);
    EXPECT_TRUE(frames.back() == blurred) << difference(frames.back(), blurred);
    std::size_t first_blurred = frames.size();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] == blurred) {
            if (first_blurred == frames.size()) first_blurred = i;
            continue;
        }
        EXPECT_TRUE(frames[i] == sharp) << "frame " << i << " is neither: " << difference(frames[i], sharp);
        EXPECT_LT(i, first_blurred) << "frame " << i << " is sharp after a blurred one";
    }
    std::printf("level 6 from frame %zu of %zu\n", first_blurred, frames.size());
}

// ffmpeg killed while it streams (the camera dies with its process, in the
// middle of a frame or not): its frames until then were right, and the next
// ffmpeg streams as the first did.
TEST(FfmpegStreams, KilledMidStreamThenStartedAgain) {
    const FrameFormat format{PixelFormat::nv12, 1280, 720};
    const auto want = rendered(format);
    const auto killed_folder = run_folder("killed");
    const Capture killed{camera_name, format, 100000, killed_folder / "frames.raw", {}};
    auto child = start_ffmpeg(capture_arguments(killed), killed_folder / "err.txt");
    ASSERT_TRUE(child.started());
    const bool flowing = wait_for_frames(child, killed, 5);
    ASSERT_TRUE(TerminateProcess(child.process.get(), 9));
    ASSERT_EQ(WaitForSingleObject(child.process.get(), 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(flowing) << test_support::read_file(killed_folder / "err.txt");
    const auto before = read_raw_frames(killed.raw, format);
    ASSERT_GE(before.size(), 5u);
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(before[i] == want) << "killed ffmpeg's frame " << i << ": " << difference(before[i], want);
    std::filesystem::remove(killed.raw);

    const auto again_folder = run_folder("again");
    const Capture again{camera_name, format, 3, again_folder / "frames.raw", {}};
    const auto result = run_ffmpeg(capture_arguments(again), again_folder, capture_timeout_ms);
    ASSERT_EQ(failure(result, capture_timeout_ms), "");
    const auto frames = read_raw_frames(again.raw, format);
    EXPECT_EQ(frames.size(), 3u);
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(frames[i] == want) << "next ffmpeg's frame " << i << ": " << difference(frames[i], want);
}

// Two ffmpegs at once, in two formats: each streams while the other does,
// and each gets its own format's frames. Two and a half seconds each, so
// that a slow start of one still leaves the other streaming.
TEST(FfmpegStreams, TwoAtOnce) {
    constexpr int frame_count = 75;
    struct Run {
        Capture capture;
        std::filesystem::path err;
        test_support::ChildProcess child;
    };
    Run runs[2];
    const FrameFormat formats[2] = {{PixelFormat::rgb24, 640, 480}, {PixelFormat::i420, 1280, 720}};
    for (int i = 0; i < 2; ++i) {
        const auto folder = run_folder("two_" + std::to_string(i));
        runs[i].capture = {camera_name, formats[i], frame_count, folder / "frames.raw", {}};
        runs[i].err = folder / "err.txt";
        runs[i].child = start_ffmpeg(capture_arguments(runs[i].capture), runs[i].err);
        ASSERT_TRUE(runs[i].child.started());
    }
    // Both mid-stream at one moment: each has written a frame and neither
    // has written its last.
    bool overlapped = false;
    const auto end = std::chrono::steady_clock::now() + frames_flowing_within;
    while (!overlapped && std::chrono::steady_clock::now() < end) {
        overlapped = true;
        for (const Run& run : runs) {
            const std::size_t written = raw_frames_written(run.capture.raw, run.capture.format);
            overlapped = overlapped && written >= 1 && written < frame_count &&
                         WaitForSingleObject(run.child.process.get(), 0) == WAIT_TIMEOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (Run& run : runs) {
        SCOPED_TRACE(format_name(run.capture.format));
        const auto result = test_support::finish_process(run.child, {}, run.err, capture_timeout_ms);
        EXPECT_EQ(failure(result, capture_timeout_ms), "");
        const auto frames = read_raw_frames(run.capture.raw, run.capture.format);
        EXPECT_EQ(frames.size(), static_cast<std::size_t>(frame_count));
        const auto want = rendered(run.capture.format);
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(frames[i] == want) << "frame " << i << ": " << difference(frames[i], want);
        std::filesystem::remove(run.capture.raw);
    }
    EXPECT_TRUE(overlapped) << "the two never streamed at the same time";
}

// ---- The webcam path ----

std::wstring test_picture(const char* name) {
    return test_support::windows_path(std::string(ZELCAM_TEST_PICTURES) + "/" + name);
}

// The test source registered for the machine, playing its photo, while the
// object lives.
class RegisteredSource {
public:
    RegisteredSource() {
        registered_ = test_source::register_source(test_source::source_library()) == S_OK;
        played_ = test_source::clear_settings() && test_source::write_picture(test_picture("person_room.png")) &&
                  test_source::write_mode(test_source::Mode::photo);
    }
    ~RegisteredSource() {
        test_source::clear_settings();
        if (registered_) test_source::unregister_source(test_source::source_library());
    }
    RegisteredSource(const RegisteredSource&) = delete;
    RegisteredSource& operator=(const RegisteredSource&) = delete;
    bool ok() const { return registered_ && played_; }

private:
    bool registered_ = false;
    bool played_ = false;
};

// The test source selected with `zelcam.exe -d=`, at level 0 without a
// picture: ffmpeg's last frame of five seconds is the source's frame as the
// camera takes it, and the source is closed once ffmpeg has ended.
TEST(FfmpegStreams, TheWebcamThroughTheCamera) {
    const RegisteredSource source;
    ASSERT_TRUE(source.ok());
    const auto person_room = decode_picture(test_picture("person_room.png"));
    ASSERT_TRUE(person_room.has_value());
    const auto listed = test_support::run_process(tool(), {"-e"}, {}, shared->scratch->path());
    const std::string id = listed_id(listed.out, test_source::friendly_name);
    ASSERT_FALSE(id.empty()) << listed.out;
    tool_ok({"-d=" + id, "-b=0", "-bg="});

    const FrameFormat format{PixelFormat::rgb32, 1280, 720};
    const auto folder = run_folder("webcam");
    Capture capture{camera_name, format, 150, {}, folder / "last.png"};
    capture.png_of_last = true;
    const long runs_before = shared->counters.read().runs;
    const auto result = run_ffmpeg(capture_arguments(capture), folder, capture_timeout_ms);
    show_picture(0);
    ASSERT_EQ(failure(result, capture_timeout_ms), "");

    const auto last = decode_picture(capture.png.wstring());
    ASSERT_TRUE(last.has_value());
    const auto sent = shared->counters.read().format;
    ASSERT_GT(sent.width, 0) << "the source never streamed";
    EXPECT_GT(shared->counters.read().runs, runs_before);
    const RgbFrame seen = rgb_of(*last);
    const RgbFrame taken = rgb_of(test_source::frame_as_taken(*person_room, sent, format.width, format.height, 0));
    const double off = mean_difference(seen, taken, {0, 0, format.width, format.height});
    EXPECT_LE(off, 1.5) << "mean difference from the source's frame";
    std::printf("the webcam's frame through ffmpeg: mean difference %.3f\n", off);
    EXPECT_EQ(shared->counters.read().streaming, 0) << "the source still streams after ffmpeg ended";
    const auto saved = std::filesystem::path(test_support::own_folder()) / ".." / "ffmpeg_frames";
    std::filesystem::create_directories(saved);
    EXPECT_TRUE(test_support::copy_file(capture.png, saved / "webcam.png"));
}

} // namespace

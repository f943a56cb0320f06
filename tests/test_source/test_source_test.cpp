// The test video input device in a real DirectShow graph: registered by its
// own DllRegisterServer, listed by the system device enumerator, bound by its
// name and streamed into our sink; what it plays in each mode, the failures
// it reports to its graph, and its counts of instances, runs and streams.
#define STRSAFE_NO_DEPRECATE
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_graph.h"
#include "child_process.h"
#include "device_stream.h"
#include "expected_frames.h"
#include "source_environment.h"
#include "test_files.h"
#include "test_source_control.h"
#include "wic_files.h"
#include "wide_text.h"

using namespace camera_host;
using zelcam::picture::FrameFormat;
using zelcam::picture::Image;
using zelcam::picture::PixelFormat;
using test_source::expected_frame;

namespace {

using test_source::play;
using test_source::shared;
using test_source::source_library;

const auto* const environment = testing::AddGlobalTestEnvironment(
    new test_source::SourceEnvironment(test_support::windows_path(ZELCAM_TEST_SOURCE_PICTURE)));

struct TypeName {
    const char* name;
    PixelFormat pixel;
};

// The device bound and connected to a new sink.
struct Stream : DeviceStream {
    HRESULT open(ConnectWay way, const VideoFormat& format, bool keep_frames = false) {
        return DeviceStream::open(test_source::friendly_name, way, format, SinkAllocator::own, keep_frames);
    }
};

TEST(TestSource, IsListedAsAVideoInputDevice) {
    HRESULT error = S_OK;
    const auto devices = list_video_devices(error);
    ASSERT_EQ(error, S_OK);
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [](const Device& d) { return d.friendly_name == test_source::friendly_name; });
    ASSERT_NE(found, devices.end());
    EXPECT_EQ(found->clsid, ZELCAM_TEST_SOURCE_CLSID_TEXT);
}

struct FormatCase {
    TypeName type;
    int width;
    int height;
    ConnectWay way;
};

class EveryFormat : public testing::TestWithParam<FormatCase> {};

// The picture in the chosen format, and the counts that say the device runs
// only between Run and Stop.
TEST_P(EveryFormat, PlaysThePictureAndCountsItsStream) {
    const FormatCase& c = GetParam();
    play(test_source::Mode::photo);
    const test_source::Counts before = shared->counters.read();
    EXPECT_EQ(before.streaming, 0);
    {
        Stream stream;
        ASSERT_EQ(stream.open(c.way, {subtype_named(c.type.name), c.width, c.height}), S_OK);
        EXPECT_EQ(shared->counters.read().alive, before.alive + 1);
        EXPECT_EQ(shared->counters.read().streaming, 0);
        ASSERT_EQ(stream.graph.run(), S_OK);
        ASSERT_TRUE(stream.sink->wait_for_samples(3, std::chrono::seconds(5)));
        const test_source::Counts running = shared->counters.read();
        EXPECT_EQ(running.streaming, 1);
        EXPECT_EQ(running.runs, before.runs + 1);
        EXPECT_GE(running.frames, before.frames + 3);
        const FrameFormat format{c.type.pixel, c.width, c.height};
        EXPECT_EQ(stream.sink->record().newest, expected_frame(shared->picture, format, 0));
        EXPECT_EQ(running.format.pixel, format.pixel);
        EXPECT_EQ(running.format.width, format.width);
        EXPECT_EQ(running.format.height, format.height);
        ASSERT_EQ(stream.graph.stop(), S_OK);
        EXPECT_EQ(shared->counters.read().streaming, 0);
    }
    EXPECT_EQ(shared->counters.read().alive, before.alive);
}

INSTANTIATE_TEST_SUITE_P(TypesAndSizes, EveryFormat,
                         testing::Values(FormatCase{{"YUY2", PixelFormat::yuy2}, 640, 480, ConnectWay::render_stream},
                                         FormatCase{{"YUY2", PixelFormat::yuy2}, 1280, 720, ConnectWay::connect_direct},
                                         FormatCase{{"RGB24", PixelFormat::rgb24}, 640, 480, ConnectWay::connect},
                                         FormatCase{{"RGB24", PixelFormat::rgb24}, 1280, 720, ConnectWay::render_stream},
                                         FormatCase{{"NV12", PixelFormat::nv12}, 1280, 720, ConnectWay::connect_direct}),
                         [](const testing::TestParamInfo<FormatCase>& row) {
                             return std::string(row.param.type.name) + "_" + std::to_string(row.param.width) + "x" +
                                    std::to_string(row.param.height);
                         });

// Frame n since Run shows the picture shifted by moving_shift(n): every
// frame, not just one.
TEST(TestSource, MovingFrameNIsShiftedByItsShift) {
    play(test_source::Mode::moving);
    Stream stream;
    ASSERT_EQ(stream.open(ConnectWay::connect_direct, {subtype_named("RGB32"), 640, 480}, true), S_OK);
    ASSERT_EQ(stream.graph.run(), S_OK);
    ASSERT_TRUE(stream.sink->wait_for_samples(45, std::chrono::seconds(10)));
    ASSERT_EQ(stream.graph.stop(), S_OK);
    const auto frames = stream.sink->frames();
    const FrameFormat format{PixelFormat::rgb32, 640, 480};
    // Frames 0..44 cover the shift's way out and its turn back (at frame 40).
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{40}, std::size_t{44}})
        EXPECT_EQ(frames[n], expected_frame(shared->picture, format, test_source::moving_shift(n))) << "frame " << n;
    EXPECT_NE(frames[1], frames[0]);
}

// Stalled: Run succeeds and no frame comes, while the device counts as
// streaming; the mode changed while it runs lets frames come again; Stop
// ends a stalled stream at once.
TEST(TestSource, StallDeliversNothingUntilTheModeChanges) {
    play(test_source::Mode::stall);
    Stream stream;
    ASSERT_EQ(stream.open(ConnectWay::render_stream, {subtype_named("YUY2"), 640, 480}), S_OK);
    ASSERT_EQ(stream.graph.run(), S_OK);
    EXPECT_FALSE(stream.sink->wait_for_samples(1, std::chrono::milliseconds(700)));
    EXPECT_EQ(shared->counters.read().streaming, 1);
    ASSERT_TRUE(test_source::write_mode(test_source::Mode::photo));
    EXPECT_TRUE(stream.sink->wait_for_samples(3, std::chrono::seconds(2)));

    ASSERT_TRUE(test_source::write_mode(test_source::Mode::stall));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stream.sink->clear();
    EXPECT_FALSE(stream.sink->wait_for_samples(1, std::chrono::milliseconds(500)));
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(stream.graph.stop(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
    EXPECT_EQ(shared->counters.read().streaming, 0);
}

// Failing, as a webcam another program holds: the graph's Run fails,
// nothing streams; the next Run after the mode changed works.
TEST(TestSource, FailRefusesToRunUntilTheModeChanges) {
    play(test_source::Mode::fail);
    const test_source::Counts before = shared->counters.read();
    Stream stream;
    ASSERT_EQ(stream.open(ConnectWay::render_stream, {subtype_named("YUY2"), 640, 480}), S_OK);
    EXPECT_TRUE(FAILED(stream.graph.run()));
    EXPECT_FALSE(stream.sink->wait_for_samples(1, std::chrono::milliseconds(300)));
    const test_source::Counts failed = shared->counters.read();
    EXPECT_EQ(failed.streaming, 0);
    EXPECT_EQ(failed.runs, before.runs + 1);
    stream.graph.stop();

    ASSERT_TRUE(test_source::write_mode(test_source::Mode::photo));
    ASSERT_EQ(stream.graph.run(), S_OK);
    EXPECT_TRUE(stream.sink->wait_for_samples(3, std::chrono::seconds(5)));
    EXPECT_EQ(shared->counters.read().streaming, 1);
}

// Held by one stream at a time, as most webcams: a second graph, in this
// process or another, cannot start while the first holds the device, not
// even paused; once the first stops, it can.
TEST(TestSource, SingleRefusesASecondStreamUntilTheFirstStops) {
    play(test_source::Mode::single);
    Stream first;
    Stream second;
    ASSERT_EQ(first.open(ConnectWay::render_stream, {subtype_named("YUY2"), 640, 480}), S_OK);
    ASSERT_EQ(second.open(ConnectWay::render_stream, {subtype_named("YUY2"), 640, 480}), S_OK);
    ASSERT_EQ(first.graph.run(), S_OK);
    EXPECT_TRUE(first.sink->wait_for_samples(3, std::chrono::seconds(5)));
    EXPECT_EQ(shared->counters.read().held, 1);
    EXPECT_TRUE(FAILED(second.graph.run()));
    EXPECT_FALSE(second.sink->wait_for_samples(1, std::chrono::milliseconds(300)));
    second.graph.stop();
    test_support::TempFolder scratch;
    const auto host = test_support::run_process(test_support::own_folder() + "camera_host.exe",
                                                {"stream", "--name", narrow(test_source::friendly_name), "--frames", "5"},
                                                {}, scratch.path());
    EXPECT_NE(host.exit_code, 0u) << "another process streamed the held device: " << host.out;
    EXPECT_EQ(shared->counters.read().held, 1);

    ASSERT_EQ(first.graph.stop(), S_OK);
    EXPECT_EQ(shared->counters.read().held, 0);
    ASSERT_EQ(second.graph.run(), S_OK);
    EXPECT_TRUE(second.sink->wait_for_samples(3, std::chrono::seconds(5)));
    ASSERT_EQ(second.graph.stop(), S_OK);
    EXPECT_EQ(shared->counters.read().held, 0);
}

// Unplugged or failed after its first frames: the device tells its graph
// as Windows' capture filters do, the event reaches the graph's
// application, and no frame comes after it while the device still runs.
TEST(TestSource, LostAndAbortTellTheGraphAndSendNoMore) {
    struct Case {
        test_source::Mode mode;
        long code;
    };
    const Case failures[] = {{test_source::Mode::lost, EC_DEVICE_LOST}, {test_source::Mode::abort, EC_ERRORABORT}};
    for (const Case& failure : failures) {
        SCOPED_TRACE(narrow(test_source::mode_name(failure.mode)));
        play(failure.mode);
        const test_source::Counts before = shared->counters.read();
        Stream stream;
        ASSERT_EQ(stream.open(ConnectWay::render_stream, {subtype_named("YUY2"), 640, 480}), S_OK);
        FILTER_INFO info{};
        ASSERT_EQ(stream.device->QueryFilterInfo(&info), S_OK);
        ASSERT_NE(info.pGraph, nullptr);
        ComPtr<IMediaEvent> events;
        const HRESULT queried = info.pGraph->QueryInterface(IID_IMediaEvent, events.put_void());
        info.pGraph->Release();
        ASSERT_EQ(queried, S_OK);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(stream.device->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);

        ASSERT_EQ(stream.graph.run(), S_OK);
        long code = 0;
        LONG_PTR first = 0;
        LONG_PTR second = 0;
        bool told = false;
        // Wine's graph may answer E_ABORT at once, with no event queued.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!told && std::chrono::steady_clock::now() < end) {
            if (events->GetEvent(&code, &first, &second, 50) != S_OK) {
                Sleep(10);
                continue;
            }
            told = code == failure.code;
            if (told && failure.mode == test_source::Mode::lost) {
                EXPECT_EQ(first, reinterpret_cast<LONG_PTR>(identity.get()));
                EXPECT_EQ(second, 0) << "0: the device was removed";
            } else if (told) {
                EXPECT_EQ(first, test_source::abort_result);
            }
            events->FreeEventParams(code, first, second);
        }
        ASSERT_TRUE(told);
        // The device counts the notice once the graph has taken it, which
        // may be just after the notice reached this thread.
        const auto counted_by = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (shared->counters.read().failures == before.failures && std::chrono::steady_clock::now() < counted_by)
            Sleep(5);
        EXPECT_EQ(shared->counters.read().failures, before.failures + 1);
        EXPECT_EQ(stream.sink->samples().size(), test_source::failing_after);
        EXPECT_FALSE(stream.sink->wait_for_samples(test_source::failing_after + 1, std::chrono::milliseconds(300)));
        EXPECT_EQ(shared->counters.read().streaming, 1);
        ASSERT_EQ(stream.graph.stop(), S_OK);
        EXPECT_EQ(shared->counters.read().streaming, 0);
    }
}

// Two graphs at once count two streams; the counts are seen across
// processes (the host program streams in its own).
TEST(TestSource, CountsStreamsOfTwoGraphsAndOtherProcesses) {
    play(test_source::Mode::photo);
    const long alive = shared->counters.read().alive;
    {
        Stream first;
        Stream second;
        ASSERT_EQ(first.open(ConnectWay::render_stream, {subtype_named("YUY2"), 640, 480}), S_OK);
        ASSERT_EQ(second.open(ConnectWay::connect_direct, {subtype_named("RGB24"), 1280, 720}), S_OK);
        EXPECT_EQ(shared->counters.read().alive, alive + 2);
        ASSERT_EQ(first.graph.run(), S_OK);
        ASSERT_EQ(second.graph.run(), S_OK);
        EXPECT_TRUE(first.sink->wait_for_samples(3, std::chrono::seconds(5)));
        EXPECT_TRUE(second.sink->wait_for_samples(3, std::chrono::seconds(5)));
        EXPECT_EQ(shared->counters.read().streaming, 2);
        ASSERT_EQ(first.graph.stop(), S_OK);
        EXPECT_EQ(shared->counters.read().streaming, 1);
        ASSERT_EQ(second.graph.stop(), S_OK);
        EXPECT_EQ(shared->counters.read().streaming, 0);
    }

    const long runs = shared->counters.read().runs;
    test_support::TempFolder scratch;
    const auto host = test_support::run_process(test_support::own_folder() + "camera_host.exe",
                                                {"stream", "--name", narrow(test_source::friendly_name), "--frames", "5"},
                                                {}, scratch.path());
    EXPECT_EQ(host.exit_code, 0u) << host.out << host.err;
    const test_source::Counts after = shared->counters.read();
    EXPECT_EQ(after.runs, runs + 1);
    EXPECT_EQ(after.streaming, 0);
    EXPECT_EQ(after.alive, alive);
}

// Removed by DllUnregisterServer: no longer listed nor bound; registered
// again, it is back.
TEST(TestSource, UnregisteredIsGoneAndComesBack) {
    ASSERT_EQ(test_source::unregister_source(source_library()), S_OK);
    HRESULT error = S_OK;
    EXPECT_FALSE(bind_device(test_source::friendly_name, error));
    ASSERT_EQ(test_source::register_source(source_library()), S_OK);
    EXPECT_TRUE(bind_device(test_source::friendly_name, error)) << std::hex << error;
}

} // namespace

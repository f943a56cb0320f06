// The webcam feed following the test video input device (tests/test_source),
// registered for the machine while the tests run: the frames it sends, the
// device opened only while followed, and a device missing, failing or
// stalling, or reporting itself lost or aborted, each retried and picked
// up again.
#include "webcam_feed.h"

#include "expected_frames.h"
#include "frame_sink.h"
#include "media_type.h"
#include "source_environment.h"
#include "webcam_types.h"
#include "test_files.h"
#include "test_source_control.h"
#include "timing_attempts.h"
#include "video_devices.h"
#include "wic_files.h"
#include "wide_text.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using zelcam::picture::FrameFormat;
using zelcam::picture::Image;
using zelcam::picture::PixelFormat;
using test_source::expected_frame;
using zelcam_camera::WebcamFeed;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using test_source::play;
using test_source::shared;
using test_source::source_library;

const auto* const environment = testing::AddGlobalTestEnvironment(
    new test_source::SourceEnvironment(test_support::windows_path(ZELCAM_TEST_SOURCE_PICTURE)));

// The test device's identity as the camera library stores it.
std::wstring source_device() {
    for (const auto& device : zelcam_camera::video_input_devices())
        if (device.name == test_source::friendly_name) return device.display_name;
    return {};
}

// Calls follow() as the frame worker does, on every frame event or 10 ms,
// until `done` holds or `limit` passed; whether it held.
bool follow_until(WebcamFeed& feed, const std::wstring& device, milliseconds limit,
                  const std::function<bool()>& done) {
    const auto end = Clock::now() + limit;
    for (;;) {
        feed.follow(device);
        if (done()) return true;
        if (Clock::now() >= end) return false;
        WaitForSingleObject(feed.frame_event(), 10);
    }
}

class Feed : public testing::Test {
protected:
    void SetUp() override {
        play(test_source::Mode::photo);
        device_ = source_device();
        ASSERT_FALSE(device_.empty());
        before_ = shared->counters.read();
        ASSERT_EQ(before_.streaming, 0);
    }
    void TearDown() override {
        // Whatever a test did, no instance of the device is left open.
        const test_source::Counts after = shared->counters.read();
        EXPECT_EQ(after.streaming, 0);
        EXPECT_EQ(after.alive, before_.alive);
    }

    std::wstring device_;
    test_source::Counts before_;
};

// The device offers every uncompressed type at three sizes: the feed asks
// for its first choice, YUY2 at 1280x720, and takes the frames as sent.
TEST_F(Feed, TakesTheFramesTheDeviceSends) {
    WebcamFeed feed;
    EXPECT_FALSE(feed.live());
    FrameFormat format;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(follow_until(feed, device_, milliseconds(5000), [&] { return feed.take(format, bytes); }));
    EXPECT_TRUE(feed.live());
    EXPECT_EQ(format.pixel, PixelFormat::yuy2);
    EXPECT_EQ(format.width, 1280);
    EXPECT_EQ(format.height, 720);
    const test_source::Counts running = shared->counters.read();
    EXPECT_EQ(running.streaming, 1);
    EXPECT_EQ(running.format.pixel, format.pixel);
    EXPECT_EQ(running.format.width, format.width);
    EXPECT_EQ(running.format.height, format.height);
    EXPECT_TRUE(bytes == expected_frame(shared->picture, format, 0)) << "the frame differs from the device's";
}

// Each type the device offers, streamed from the device into the sink as
// the feed connects them (straight, in the device's own type): the frames
// are the device's, byte for byte.
TEST_F(Feed, TheSinkTakesEachTypeTheDeviceOffers) {
    const PixelFormat pixels[] = {PixelFormat::yuy2, PixelFormat::nv12, PixelFormat::i420, PixelFormat::rgb32,
                                  PixelFormat::rgb24};
    for (const PixelFormat pixel : pixels) {
        const FrameFormat wanted{pixel, 640, 480};
        SCOPED_TRACE(static_cast<int>(pixel));
        const ComPtr<IMoniker> moniker = zelcam_camera::find_video_input_device(device_);
        ASSERT_TRUE(moniker);
        ComPtr<IBaseFilter> source;
        ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, source.put_void()), S_OK);
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.put_void()),
                  S_OK);
        auto slot = std::make_shared<zelcam_camera::NewestFrame>();
        const ComPtr<IBaseFilter> sink = zelcam_camera::create_frame_sink(slot);
        ASSERT_EQ(graph->AddFilter(source.get(), L"Webcam"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.get(), L"Frames"), S_OK);
        ComPtr<IEnumPins> pins;
        ASSERT_EQ(source->EnumPins(pins.put()), S_OK);
        ComPtr<IPin> output;
        ASSERT_EQ(pins->Next(1, output.put(), nullptr), S_OK);
        const auto config = output.query<IAMStreamConfig>();
        ASSERT_TRUE(config);
        int count = 0, size = 0;
        ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
        std::vector<BYTE> caps(static_cast<std::size_t>(size));
        bool connected = false;
        for (int i = 0; i < count && !connected; ++i) {
            AM_MEDIA_TYPE* type = nullptr;
            ASSERT_EQ(config->GetStreamCaps(i, &type, caps.data()), S_OK);
            const auto format = zelcam_camera::taken_format(*type);
            if (format && format->pixel == pixel && format->width == wanted.width && format->height == wanted.height) {
                EXPECT_EQ(config->SetFormat(type), S_OK);
                connected = graph->ConnectDirect(output.get(), zelcam_camera::frame_sink_pin(*sink.get()).get(),
                                                 type) == S_OK;
            }
            delete_media_type(type);
        }
        ASSERT_TRUE(connected);
        const auto control = graph.query<IMediaControl>();
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_EQ(WaitForSingleObject(slot->event.get(), 5000), WAIT_OBJECT_0);
        control->Stop();
        EXPECT_EQ(shared->counters.read().streaming, 0);
        std::lock_guard<std::mutex> lock(slot->lock);
        EXPECT_EQ(slot->format.pixel, pixel);
        EXPECT_EQ(slot->format.width, wanted.width);
        EXPECT_EQ(slot->format.height, wanted.height);
        EXPECT_TRUE(slot->bytes == expected_frame(shared->picture, wanted, 0)) << "the frame differs from the device's";
    }
}

// The moving picture: every frame taken is one the device sent, whole, and
// later frames are newer ones.
TEST_F(Feed, KeepsUpWithAMovingPicture) {
    ASSERT_TRUE(test_source::write_mode(test_source::Mode::moving));
    WebcamFeed feed;
    FrameFormat format;
    std::vector<std::uint8_t> bytes;
    std::set<int> shifts;
    int frames = 0;
    follow_until(feed, device_, milliseconds(5000), [&] {
        if (!feed.take(format, bytes)) return false;
        ++frames;
        for (int shift = 0; shift <= 160; shift += 4) {
            if (bytes == expected_frame(shared->picture, format, shift)) {
                shifts.insert(shift);
                return shifts.size() >= 4;
            }
        }
        ADD_FAILURE() << "frame " << frames << " is none the device sends";
        return true;
    });
    EXPECT_GE(shifts.size(), 4u) << frames << " frames taken";
}

// A change of device closes the one open; an empty device closes it too,
// and following the device again opens it at once.
TEST_F(Feed, FollowsAChangeOfDeviceAndNoneClosesIt) {
    WebcamFeed feed;
    auto streaming = [] { return shared->counters.read().streaming; };
    ASSERT_TRUE(follow_until(feed, device_, milliseconds(5000), [&] { return feed.live(); }));
    EXPECT_EQ(streaming(), 1);

    const std::wstring elsewhere = L"@device:sw:{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\{00000000-0000-0000-0000-0000000000F1}";
    feed.follow(elsewhere);
    EXPECT_EQ(streaming(), 0);
    EXPECT_FALSE(feed.live());

    const long runs = shared->counters.read().runs;
    feed.follow(device_);
    EXPECT_EQ(shared->counters.read().runs, runs + 1) << "a new device waits for no retry";
    ASSERT_TRUE(follow_until(feed, device_, milliseconds(5000), [&] { return feed.live(); }));
    EXPECT_EQ(streaming(), 1);

    feed.follow(L"");
    EXPECT_EQ(streaming(), 0);
    EXPECT_EQ(shared->counters.read().alive, before_.alive);
    EXPECT_FALSE(feed.live());
    FrameFormat format;
    std::vector<std::uint8_t> bytes;
    feed.take(format, bytes);
    for (int i = 0; i < 20; ++i) feed.follow(L"");
    EXPECT_FALSE(feed.take(format, bytes));
}

// A device that is not there yet is looked for again, and taken once it is
// registered.
TEST_F(Feed, PicksUpADeviceRegisteredLater) {
    ASSERT_EQ(test_source::unregister_source(source_library()), S_OK);
    WebcamFeed feed;
    EXPECT_FALSE(follow_until(feed, device_, milliseconds(1500), [&] { return feed.live(); }));
    ASSERT_EQ(test_source::register_source(source_library()), S_OK);
    EXPECT_TRUE(follow_until(feed, device_, milliseconds(4000), [&] { return feed.live(); }));
}

// A busy device refuses to start: tried again at most once a second, and
// taken when it works again.
TEST_F(Feed, RetriesAFailingDeviceAtMostOnceASecond) {
    ASSERT_TRUE(test_source::write_mode(test_source::Mode::fail));
    WebcamFeed feed;
    const auto start = Clock::now();
    EXPECT_FALSE(follow_until(feed, device_, milliseconds(3500), [&] { return feed.live(); }));
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    const long attempts = shared->counters.read().runs - before_.runs;
    EXPECT_GE(attempts, 2);
    EXPECT_LE(attempts, elapsed / 1000 + 1) << "attempts in " << elapsed << " ms";
    EXPECT_EQ(shared->counters.read().streaming, 0);

    ASSERT_TRUE(test_source::write_mode(test_source::Mode::photo));
    EXPECT_TRUE(follow_until(feed, device_, milliseconds(3000), [&] { return feed.live(); }));
}

// A device that stops sending is not live within about a second, and live
// again when it sends again.
TEST_F(Feed, AStallingDeviceIsNotLiveUntilItSendsAgain) {
    WebcamFeed feed;
    ASSERT_TRUE(follow_until(feed, device_, milliseconds(5000), [&] { return feed.live(); }));
    ASSERT_TRUE(test_source::write_mode(test_source::Mode::stall));
    const auto stalled = Clock::now();
    ASSERT_TRUE(follow_until(feed, device_, milliseconds(3000), [&] { return !feed.live(); }));
    const auto noticed = std::chrono::duration_cast<milliseconds>(Clock::now() - stalled).count();
    EXPECT_LE(noticed, 1100);
    // Silent for longer than a device may be: still not live, and retried.
    EXPECT_FALSE(follow_until(feed, device_, milliseconds(1500), [&] { return feed.live(); }));
    EXPECT_GE(shared->counters.read().runs - before_.runs, 2);

    ASSERT_TRUE(test_source::write_mode(test_source::Mode::photo));
    EXPECT_TRUE(follow_until(feed, device_, milliseconds(3000), [&] { return feed.live(); }));
}

// A device that reports itself unplugged (EC_DEVICE_LOST) or failed
// (EC_ERRORABORT) after its first frames: the feed closes it at the notice,
// long before a second's silence would, and opens it again at its next
// attempt, a second after the last, once the device works again.
TEST_F(Feed, ClosesADeviceThatReportsAFailureAndOpensItAgain) {
    struct Case {
        test_source::Mode mode;
        const char* name;
    };
    for (const Case& failure : {Case{test_source::Mode::lost, "lost"}, Case{test_source::Mode::abort, "abort"}}) {
        SCOPED_TRACE(failure.name);
        // A notice that comes more than the retry interval after the open
        // is rightly followed by the next attempt at once; a loaded machine
        // can make the five frames before it take that long, which spoils
        // the attempt (timing_attempts.h).
        const std::string problem = timing::within_attempts(failure.name, [&]() -> std::string {
            if (!test_source::write_mode(failure.mode)) return "the mode not written";
            const test_source::Counts start = shared->counters.read();
            WebcamFeed feed;
            const auto opened = Clock::now();
            if (!follow_until(feed, device_, milliseconds(5000),
                              [&] { return shared->counters.read().failures > start.failures; }))
                return "no notice";
            const auto noticed = std::chrono::duration_cast<milliseconds>(Clock::now() - opened).count();
            if (noticed > 800) return "the notice came " + std::to_string(noticed) + " ms after the open";
            // The device counts its notice once the graph has it: the next
            // follow() closes the device, rather than a second's silence.
            feed.follow(device_);
            if (shared->counters.read().streaming != 0) return "not closed at the first follow() after the notice";
            if (feed.live()) return "live after the notice";
            if (shared->counters.read().runs != start.runs + 1) return "opened again before the retry interval";
            // The frames before the failure and none after it but the one
            // that the end of the stream lets out of the device's wait.
            const long sent = shared->counters.read().frames - start.frames;
            if (sent < static_cast<long>(test_source::failing_after) ||
                sent > static_cast<long>(test_source::failing_after) + 1)
                return std::to_string(sent) + " frames sent";

            if (!test_source::write_mode(test_source::Mode::photo)) return "the mode not written";
            const long runs = shared->counters.read().runs;
            if (!follow_until(feed, device_, milliseconds(3000), [&] { return feed.live(); }))
                return "not live again";
            // At the next attempt (the retry interval is a second), not a later one.
            if (shared->counters.read().runs != runs + 1)
                return "live again after " + std::to_string(shared->counters.read().runs - runs) + " attempts";
            return {};
        });
        EXPECT_EQ(problem, "");
    }
}

// Destroyed while frames flow: the device is stopped and released before the
// destructor returns.
TEST_F(Feed, DestructionWhileFramesFlowReleasesTheDevice) {
    for (int round = 0; round < 3; ++round) {
        auto feed = std::make_unique<WebcamFeed>();
        ASSERT_TRUE(follow_until(*feed, device_, milliseconds(5000), [&] { return feed->live(); }));
        // Frames keep coming; one is being received somewhere in here.
        WaitForSingleObject(feed->frame_event(), 100);
        const auto start = Clock::now();
        feed.reset();
        EXPECT_LT(Clock::now() - start, milliseconds(1000));
        EXPECT_EQ(shared->counters.read().streaming, 0);
        EXPECT_EQ(shared->counters.read().alive, before_.alive);
    }
}

} // namespace

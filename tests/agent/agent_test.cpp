// zelcam-agent.exe under Wine, with this program in the role of the Media
// Foundation source: it asks for frames through the source's own reader
// (FrameChannelReader), as Frame Server's source does, while the test video
// input device (tests/test_source) is the selected webcam. The agent runs
// from bin/ beside zelcam.dll and zelcam.exe; the device is registered for
// the machine while the program runs, and the camera's settings are put
// back at its end.
#define STRSAFE_NO_DEPRECATE
#include <gtest/gtest.h>

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_identity.h"
#include "camera_list.h"
#include "channel_objects_win.h"
#include "channel_reader_win.h"
#include "child_process.h"
#include "com_ptr.h"
#include "expected_frames.h"
#include "frame_channel.h"
#include "frame_producer.h"
#include "frame_readback.h"
#include "object_descriptor.h"
#include "render.h"
#include "saved_setting.h"
#include "test_files.h"
#include "test_source_control.h"
#include "timing_attempts.h"
#include "unique_handle.h"
#include "wic_files.h"
#include "wide_text.h"

namespace {

namespace channel = zelcam_camera::channel;
using camera_host::RgbFrame;
using zelcam::picture::FrameFormat;
using zelcam::picture::Image;
using zelcam::picture::PixelFormat;
using Clock = std::chrono::steady_clock;

std::string agent_program() { return test_support::own_folder() + "zelcam-agent.exe"; }
std::wstring test_source_library() { return widen(test_support::own_folder() + "zelcam_test_source.dll"); }

struct Shared {
    std::unique_ptr<test_support::TempFolder> scratch;
    camera_host::SavedSettings saved; // put back when the program ends
    test_source::Counters counters;   // held open, so counts outlive the device's instances
    Image person_room;
    Image builtin;
    std::string source_id;
};
Shared* shared = nullptr;

test_support::ProcessResult run_tool(const std::string& program, const std::vector<std::string>& args,
                                     unsigned timeout_ms = 60000) {
    return test_support::run_process(program, args, {}, shared->scratch->path(), timeout_ms);
}

void tool_ok(const std::vector<std::string>& args) {
    const auto result = run_tool(test_support::own_folder() + "zelcam.exe", args);
    ASSERT_EQ(result.exit_code, 0u) << args.front() << ": " << result.out << result.err;
}

class AgentEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK);
        shared = new Shared;
        shared->scratch = std::make_unique<test_support::TempFolder>();
        ASSERT_TRUE(shared->counters.valid());
        ASSERT_EQ(test_source::register_source(test_source_library()), S_OK);
        ASSERT_TRUE(test_source::clear_settings());
        const std::wstring picture = test_support::windows_path(std::string(ZELCAM_TEST_PICTURES) + "/person_room.png");
        ASSERT_TRUE(test_source::write_picture(picture));
        // Held by one stream at a time, as most webcams; its holds follow
        // the processes that hold it, a killed one included.
        ASSERT_TRUE(test_source::write_mode(test_source::Mode::single));
        auto decoded = camera_host::decode_picture(picture);
        ASSERT_TRUE(decoded.has_value());
        shared->person_room = std::move(*decoded);
        auto builtin = camera_host::decode_picture(test_support::windows_path(ZELCAM_BUILTIN_PICTURE));
        ASSERT_TRUE(builtin.has_value());
        shared->builtin = std::move(*builtin);
        const auto listed = run_tool(test_support::own_folder() + "zelcam.exe", {"-e"});
        ASSERT_EQ(listed.exit_code, 0u);
        shared->source_id = camera_host::listed_id(listed.out, test_source::friendly_name);
        ASSERT_FALSE(shared->source_id.empty()) << listed.out;
    }
    void TearDown() override {
        test_source::clear_settings();
        test_source::unregister_source(test_source_library());
        delete shared;
        shared = nullptr;
        MFShutdown();
        CoUninitialize();
    }
};
const auto* const environment = testing::AddGlobalTestEnvironment(new AgentEnvironment);

// One zelcam-agent.exe; ended (killed) with the object when still running.
class Agent {
public:
    explicit Agent(const char* name = "agent") {
        out_ = shared->scratch->path() / (std::string(name) + "_out.txt");
        err_ = shared->scratch->path() / (std::string(name) + "_err.txt");
        child_ = test_support::start_process(agent_program(), {}, {}, out_, err_);
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    ~Agent() {
        if (running()) kill();
    }
    bool started() const { return child_.started(); }
    bool running() const { return child_.started() && WaitForSingleObject(child_.process.get(), 0) == WAIT_TIMEOUT; }
    // Waits at most `ms` for the end; its exit code, or STILL_ACTIVE.
    DWORD wait(DWORD ms) const {
        WaitForSingleObject(child_.process.get(), ms);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(child_.process.get(), &code);
        return code;
    }
    void kill() {
        TerminateProcess(child_.process.get(), 0xDEAD);
        WaitForSingleObject(child_.process.get(), 5000);
    }
    // User and kernel time used so far, in milliseconds.
    double cpu_ms() const {
        FILETIME created, ended, kernel, user;
        if (!GetProcessTimes(child_.process.get(), &created, &ended, &kernel, &user)) return -1;
        const auto ticks = [](const FILETIME& t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
        return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
    }

private:
    std::filesystem::path out_, err_;
    test_support::ChildProcess child_;
};

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout,
              std::chrono::milliseconds step = std::chrono::milliseconds(33)) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(step);
    }
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The library's producer in this process: the frames the agent's FrameSource
// makes, made here from the same settings (one more instance of the
// session's webcam).
class LocalProducer {
public:
    LocalProducer() {
        library_ = LoadLibraryW(widen(test_support::own_folder() + "zelcam.dll").c_str());
        if (library_ == nullptr) return;
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        const auto get = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(library_, "DllGetClassObject")));
        const CLSID clsid = ZELCAM_FRAME_PRODUCER_CLSID_INIT;
        ComPtr<IClassFactory> factory;
        if (get == nullptr || FAILED(get(clsid, IID_IClassFactory, factory.put_void()))) return;
        factory->CreateInstance(nullptr, zelcam_camera::frame_producer_iid, producer_.put_void());
    }
    zelcam_camera::IFrameProducer* get() const { return producer_.get(); }

private:
    HMODULE library_ = nullptr; // kept: its frame source's worker may outlive the producer
    ComPtr<zelcam_camera::IFrameProducer> producer_;
};

// The camera's Media Foundation source as Frame Server makes it (the
// activate from zelcam.dll's class, activated), read by a Source Reader in
// one of its formats.
class MediaSourceStream {
public:
    explicit MediaSourceStream(const FrameFormat& format) : format_(format) {
        library_ = LoadLibraryW(widen(test_support::own_folder() + "zelcam.dll").c_str());
        if (library_ == nullptr) return;
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        const auto get = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(library_, "DllGetClassObject")));
        const CLSID clsid = ZELCAM_MEDIA_SOURCE_CLSID_INIT;
        ComPtr<IClassFactory> factory;
        ComPtr<IMFMediaSource> source;
        if (get == nullptr || FAILED(get(clsid, IID_IClassFactory, factory.put_void())) ||
            FAILED(factory->CreateInstance(nullptr, IID_IMFActivate, activate_.put_void())) ||
            FAILED(activate_->ActivateObject(IID_IMFMediaSource, source.put_void())) ||
            FAILED(MFCreateSourceReaderFromMediaSource(source.get(), nullptr, reader_.put()))) {
            return;
        }
        const GUID subtype = format.pixel == PixelFormat::nv12   ? MFVideoFormat_NV12
                             : format.pixel == PixelFormat::yuy2 ? MFVideoFormat_YUY2
                                                                 : MFVideoFormat_RGB32;
        const auto stream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
        for (DWORD i = 0;; ++i) {
            ComPtr<IMFMediaType> type;
            if (FAILED(reader_->GetNativeMediaType(stream, i, type.put()))) return;
            GUID offered{};
            UINT32 width = 0, height = 0;
            type->GetGUID(MF_MT_SUBTYPE, &offered);
            MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &width, &height);
            if (IsEqualGUID(offered, subtype) && static_cast<int>(width) == format.width &&
                static_cast<int>(height) == format.height) {
                ready_ = SUCCEEDED(reader_->SetStreamSelection(stream, TRUE)) &&
                         SUCCEEDED(reader_->SetCurrentMediaType(stream, nullptr, type.get()));
                return;
            }
        }
    }
    ~MediaSourceStream() {
        reader_.reset();
        if (activate_) activate_->ShutdownObject();
    }
    bool ready() const { return ready_; }

    // The next sample's bytes (frame_bytes of the format); false on error.
    bool read(std::vector<std::uint8_t>& bytes) {
        DWORD index = 0, flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        const HRESULT read = reader_->ReadSample(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 0, &index,
                                                 &flags, &time, sample.put());
        if (FAILED(read) || !sample) {
            std::printf("ReadSample: 0x%08lX, flags 0x%lX, %s\n", static_cast<unsigned long>(read),
                        static_cast<unsigned long>(flags), sample ? "a sample" : "no sample");
            return false;
        }
        ComPtr<IMFMediaBuffer> buffer;
        if (FAILED(sample->ConvertToContiguousBuffer(buffer.put()))) return false;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (FAILED(buffer->Lock(&data, nullptr, &length))) return false;
        const bool whole = length == zelcam::picture::frame_bytes(format_);
        if (whole) bytes.assign(data, data + length);
        if (!whole) std::printf("a sample of %lu bytes\n", static_cast<unsigned long>(length));
        buffer->Unlock();
        return whole;
    }

private:
    FrameFormat format_;
    HMODULE library_ = nullptr; // kept, as the source's threads may outlive it
    ComPtr<IMFActivate> activate_;
    ComPtr<IMFSourceReader> reader_;
    bool ready_ = false;
};

std::vector<std::uint8_t> builtin_frame(const FrameFormat& format, int level) {
    std::vector<std::uint8_t> bytes(zelcam::picture::frame_bytes(format));
    zelcam::picture::render_frame(shared->builtin, level, format, bytes.data());
    return bytes;
}

double mean_difference(const RgbFrame& a, const RgbFrame& b) {
    return camera_host::mean_difference(a, b, {0, 0, a.width, a.height});
}

// ---- The cases ----

TEST(Agent, WithoutAnAgentTheSourceGetsNoFrameAndNoWebcamOpens) {
    const FrameFormat format{PixelFormat::nv12, 640, 480};
    tool_ok({"-d=" + shared->source_id, "-b=3", "-bg="});
    const long runs = shared->counters.read().runs;
    channel::FrameChannelReader source(format);
    source.start();
    std::vector<std::uint8_t> out(zelcam::picture::frame_bytes(format));
    const auto start = Clock::now();
    int copies = 0, frames = 0;
    while (ms_since(start) < 1500) {
        frames += source.copy_newest(out.data()) ? 1 : 0;
        ++copies;
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    EXPECT_EQ(frames, 0) << "of " << copies;
    EXPECT_EQ(source.level(), 0);
    EXPECT_EQ(shared->counters.read().runs, runs);
}

TEST(Agent, OneAgentPerSessionIdleAtNoCostEndedByQuit) {
    tool_ok({"-d=" + shared->source_id, "-b=3", "-bg="});
    const long runs = shared->counters.read().runs;
    Agent agent;
    ASSERT_TRUE(agent.started());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(agent.running());

    {
        Agent second("second");
        const auto start = Clock::now();
        EXPECT_EQ(second.wait(5000), 0u) << "a second agent of the session ends at once";
        std::printf("second agent ended after %.0f ms\n", ms_since(start));
    }
    EXPECT_TRUE(agent.running());

    // The machine's quit event: every user's agent may wait on it, only
    // SYSTEM and administrators set it.
    {
        const UniqueHandle quit_event(OpenEventW(READ_CONTROL, FALSE, L"Global\\ZelCam.Agent.Quit"));
        ASSERT_TRUE(quit_event.valid());
        const test_support::Descriptor read = test_support::read_descriptor(quit_event.get());
        EXPECT_TRUE(read.is_protected);
        EXPECT_EQ(read.other_aces, 0);
        const std::vector<std::pair<std::string, DWORD>> allowed{
            {"S-1-5-11", SYNCHRONIZE}, {"S-1-5-18", EVENT_ALL_ACCESS}, {"S-1-5-32-544", EVENT_ALL_ACCESS}};
        EXPECT_EQ(read.allowed, allowed);
    }

    // Idle: waiting on its events only, the webcam never opened.
    const double before = agent.cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    const double idle = agent.cpu_ms() - before;
    std::printf("idle agent: %.1f ms of CPU in 60 s\n", idle);
    EXPECT_GE(before, 0.0);
    EXPECT_LT(idle, 100.0);
    EXPECT_EQ(shared->counters.read().runs, runs);

    const auto start = Clock::now();
    const auto quit = test_support::run_process(agent_program(), {"--quit"}, {}, shared->scratch->path(), 15000);
    EXPECT_EQ(quit.exit_code, 0u);
    EXPECT_FALSE(agent.running()) << "--quit returns once the agents ended";
    EXPECT_EQ(agent.wait(0), 0u);
    std::printf("--quit ended the agent in %.0f ms\n", ms_since(start));

    const auto none = test_support::run_process(agent_program(), {"--quit"}, {}, shared->scratch->path(), 15000);
    EXPECT_EQ(none.exit_code, 0u) << "no agent running";
    const auto unknown = test_support::run_process(agent_program(), {"--frames"}, {}, shared->scratch->path(), 15000);
    EXPECT_EQ(unknown.exit_code, static_cast<std::uint32_t>(E_INVALIDARG));
}

// The frames through the channel are FrameSource's, byte for byte, in each
// case's format and settings: the webcam's own at level 0 (checked against
// the device's picture), the cut-out over the blurred room at level 4.
TEST(Agent, TheAgentsFramesAreTheCamerasFrames) {
    struct Case {
        FrameFormat format;
        int level;
    };
    const Case cases[] = {{{PixelFormat::rgb32, 1280, 720}, 0}, {{PixelFormat::nv12, 1920, 1080}, 4}};
    Agent agent;
    ASSERT_TRUE(agent.started());
    for (const Case& row : cases) {
        SCOPED_TRACE(row.format.width);
        tool_ok({"-d=" + shared->source_id, "-b=" + std::to_string(row.level), "-bg="});
        const std::size_t bytes = zelcam::picture::frame_bytes(row.format);
        channel::FrameChannelReader source(row.format);
        std::vector<std::uint8_t> through(bytes), local(bytes);
        const auto start = Clock::now();
        source.start();
        ASSERT_TRUE(wait_for([&] { return source.copy_newest(through.data()); }, std::chrono::seconds(15)));
        std::printf("%dx%d: first frame through the channel %.0f ms after start\n", row.format.width,
                    row.format.height, ms_since(start));

        // The webcam's frames once it is open (the picture until then).
        const auto builtin_bytes = builtin_frame(row.format, row.level);
        EXPECT_TRUE(wait_for([&] { return source.copy_newest(through.data()) && through != builtin_bytes; },
                             std::chrono::seconds(15)));
        std::printf("%dx%d: the webcam's frame through the channel %.0f ms after start\n", row.format.width,
                    row.format.height, ms_since(start));

        LocalProducer producer;
        ASSERT_NE(producer.get(), nullptr);
        ASSERT_EQ(producer.get()->Start(static_cast<UINT32>(row.format.pixel), static_cast<UINT32>(row.format.width),
                                        static_cast<UINT32>(row.format.height)),
                  S_OK);
        INT32 level = -1;
        const bool equal = wait_for(
            [&] {
                return source.copy_newest(through.data()) &&
                       producer.get()->CopyNewest(local.data(), static_cast<UINT32>(bytes), &level) == S_OK &&
                       through == local;
            },
            std::chrono::seconds(15));
        EXPECT_TRUE(equal) << "the channel's frame is FrameSource's";
        EXPECT_EQ(level, row.level);
        EXPECT_TRUE(wait_for([&] { return source.level() == row.level; }, std::chrono::seconds(2)));
        const RgbFrame seen = camera_host::read_back(through.data(), row.format, true);
        const RgbFrame builtin = camera_host::read_back(builtin_bytes.data(), row.format, true);
        EXPECT_GT(mean_difference(seen, builtin), 10.0) << "not the built-in picture";
        if (row.level == 0) {
            const FrameFormat sent = shared->counters.read().format;
            const RgbFrame webcam = camera_host::rgb_of(test_source::frame_as_taken(
                shared->person_room, sent, row.format.width, row.format.height, 0));
            EXPECT_LT(mean_difference(seen, webcam), 3.0) << "the device's picture";
        }
        producer.get()->Stop();
        source.stop();
    }
}

// A level set by another run of zelcam.exe reaches the frames the source
// copies within 100 ms of the write, as it reaches a DirectShow host's: the
// agent's frame source renders it within a frame interval and the agent
// hands the next frame over within another. No webcam here, so each frame
// is the built-in picture at the level and known byte for byte. The Media
// Foundation source adds at most its own wait for the next request.
TEST(Agent, ALevelChangeReachesTheChannelWithin100Ms) {
    const FrameFormat format{PixelFormat::rgb32, 640, 480};
    tool_ok({"-d=-1", "-b=0", "-bg="});
    Agent agent;
    ASSERT_TRUE(agent.started());
    channel::FrameChannelReader source(format);
    source.start();
    std::vector<std::uint8_t> through(zelcam::picture::frame_bytes(format));
    const auto sharp = builtin_frame(format, 0);
    ASSERT_TRUE(wait_for([&] { return source.copy_newest(through.data()) && through == sharp; },
                         std::chrono::seconds(15)));
    for (const int level : {3, 10}) {
        SCOPED_TRACE(level);
        const auto blurred = builtin_frame(format, level);
        // A busy machine can hold up the agent's threads past the 100 ms; the
        // change is then made again from level 0, to the same goal.
        const std::string problem = timing::within_attempts("level change", [&]() -> std::string {
            if (run_tool(test_support::own_folder() + "zelcam.exe", {"-b=0"}).exit_code != 0u)
                return "zelcam.exe -b=0 failed";
            if (!wait_for([&] { return source.copy_newest(through.data()) && through == sharp; },
                          std::chrono::seconds(5)))
                return "no frame at level 0";
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, camera_host::camera_settings_key, 0, KEY_NOTIFY, &key) != ERROR_SUCCESS)
                return "the settings key cannot be watched";
            const UniqueHandle changed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed.get(), TRUE) != ERROR_SUCCESS) {
                RegCloseKey(key);
                return "the settings key cannot be watched";
            }
            auto child = test_support::start_process(test_support::own_folder() + "zelcam.exe",
                                                     {"-b=" + std::to_string(level)}, {},
                                                     shared->scratch->path() / "level_out.txt",
                                                     shared->scratch->path() / "level_err.txt");
            const DWORD noticed = WaitForSingleObject(changed.get(), 20000);
            const auto written = Clock::now();
            RegCloseKey(key);
            const bool reached = wait_for([&] { return source.copy_newest(through.data()) && through == blurred; },
                                          std::chrono::seconds(3), std::chrono::milliseconds(2));
            const double took = ms_since(written);
            if (child.started()) WaitForSingleObject(child.process.get(), 20000);
            if (noticed != WAIT_OBJECT_0) return "the write was never noticed";
            if (!reached) return "no frame at the new level";
            std::printf("level %d reached the channel %.1f ms after the write\n", level, took);
            if (took > 100.0) return "the level reached the channel after " + std::to_string(took) + " ms";
            return "";
        });
        EXPECT_EQ(problem, "");
    }
    EXPECT_TRUE(wait_for([&] { return source.level() == 10; }, std::chrono::seconds(2)));
    source.stop();
}

TEST(Agent, KilledTheSourceFallsBackWithinASecondStartedAgainFramesReturn) {
    tool_ok({"-d=" + shared->source_id, "-b=2", "-bg="});
    const FrameFormat format{PixelFormat::yuy2, 1280, 720};
    std::vector<std::uint8_t> out(zelcam::picture::frame_bytes(format));
    channel::FrameChannelReader source(format);
    source.start();
    auto agent = std::make_unique<Agent>();
    ASSERT_TRUE(wait_for([&] { return source.copy_newest(out.data()); }, std::chrono::seconds(15)));

    // While streaming: the agent's cost, beside the frames it sends.
    const double before = agent->cpu_ms();
    int frames = 0;
    const auto streamed = Clock::now();
    while (ms_since(streamed) < 5000) {
        frames += source.copy_newest(out.data()) ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    // Wine's GetProcessTimes for another process counts only its main
    // thread here (the copies into the channel), not the frame source's.
    std::printf("streaming agent (1280x720 YUY2, level 2): main thread %.0f ms of CPU in 5 s, %d of the source's "
                "copies fresh\n",
                agent->cpu_ms() - before, frames);
    EXPECT_GT(frames, 100);

    agent->kill();
    const auto killed = Clock::now();
    ASSERT_TRUE(wait_for([&] { return !source.copy_newest(out.data()); }, std::chrono::seconds(3),
                         std::chrono::milliseconds(10)));
    const double fell_back = ms_since(killed);
    std::printf("agent killed: no frame after %.0f ms\n", fell_back);
    EXPECT_LE(fell_back, 1100.0);
    EXPECT_FALSE(source.copy_newest(out.data()));

    agent = std::make_unique<Agent>("again");
    const auto again = Clock::now();
    ASSERT_TRUE(wait_for([&] { return source.copy_newest(out.data()); }, std::chrono::seconds(15)));
    std::printf("agent started again: frames after %.0f ms\n", ms_since(again));

    // The source gone without a word (Frame Server ended): its heartbeat
    // stops, and the agent closes the webcam.
    ASSERT_TRUE(wait_for([] { return shared->counters.holders() == 1; }, std::chrono::seconds(10)));
    const auto silent = Clock::now();
    ASSERT_TRUE(wait_for([] { return shared->counters.holders() == 0; }, std::chrono::seconds(6)));
    const double closed = ms_since(silent);
    std::printf("source silent: webcam closed after %.0f ms\n", closed);
    EXPECT_GE(closed, 1500.0);
    EXPECT_LE(closed, 3000.0);
    EXPECT_TRUE(agent->running());

    // Asked again, it streams again; asked to stop, it closes the webcam.
    source.start();
    ASSERT_TRUE(wait_for([&] { return source.copy_newest(out.data()); }, std::chrono::seconds(15)));
    ASSERT_TRUE(wait_for([] { return shared->counters.holders() == 1; }, std::chrono::seconds(10)));
    source.stop();
    const auto stopped = Clock::now();
    EXPECT_TRUE(wait_for([] { return shared->counters.holders() == 0; }, std::chrono::seconds(2)));
    std::printf("source stopped: webcam closed after %.0f ms\n", ms_since(stopped));
}

// Through the real Media Foundation source and a Source Reader: the
// built-in picture without an agent, the camera's frames with one (byte for
// byte FrameSource's, NV12 copied as it is), the picture again within a
// second and a bit of the agent's end.
TEST(Agent, TheMediaSourceShowsThePictureWithoutAnAgentAndTheCamerasFramesWithOne) {
    tool_ok({"-d=" + shared->source_id, "-b=0", "-bg="});
    const FrameFormat format{PixelFormat::nv12, 640, 480};
    const auto builtin = builtin_frame(format, 0);
    const RgbFrame builtin_seen = camera_host::read_back(builtin.data(), format, true);
    const auto is_builtin = [&](const std::vector<std::uint8_t>& bytes) {
        return mean_difference(camera_host::read_back(bytes.data(), format, true), builtin_seen) < 2.0;
    };
    MediaSourceStream stream(format);
    ASSERT_TRUE(stream.ready());
    std::vector<std::uint8_t> sample;
    for (int n = 0; n < 30; ++n) {
        ASSERT_TRUE(stream.read(sample));
        ASSERT_TRUE(is_builtin(sample)) << "sample " << n << " without an agent";
    }

    auto agent = std::make_unique<Agent>();
    const auto started = Clock::now();
    ASSERT_TRUE(wait_for([&] { return stream.read(sample) && !is_builtin(sample); }, std::chrono::seconds(15), {}));
    std::printf("media source: the camera's frames %.0f ms after the agent started\n", ms_since(started));
    LocalProducer producer;
    ASSERT_NE(producer.get(), nullptr);
    ASSERT_EQ(producer.get()->Start(static_cast<UINT32>(format.pixel), 640, 480), S_OK);
    std::vector<std::uint8_t> local(sample.size());
    INT32 level = 0;
    EXPECT_TRUE(wait_for(
        [&] {
            return stream.read(sample) &&
                   producer.get()->CopyNewest(local.data(), static_cast<UINT32>(local.size()), &level) == S_OK &&
                   sample == local;
        },
        std::chrono::seconds(15), {}));
    producer.get()->Stop();

    agent->kill();
    const auto killed = Clock::now();
    ASSERT_TRUE(wait_for([&] { return stream.read(sample) && is_builtin(sample); }, std::chrono::seconds(5), {}));
    const double fell_back = ms_since(killed);
    std::printf("media source: the picture %.0f ms after the agent was killed\n", fell_back);
    EXPECT_LE(fell_back, 1300.0);
}

// The delay from a webcam frame to its Media Foundation sample: the test
// webcam plays the moving picture (frame n shifted by moving_shift(n)), the
// agent is its only stream, and each sample read is matched to the frame it
// shows among the last ones the device delivered (its frame count, read as
// the sample arrives). At level 0 a sample is the webcam frame converted.
TEST(Agent, AWebcamFrameReachesTheMediaSourceWithinAFewFrames) {
    ASSERT_TRUE(test_source::write_mode(test_source::Mode::moving));
    struct SingleAgain {
        ~SingleAgain() { test_source::write_mode(test_source::Mode::single); }
    } single_again;
    tool_ok({"-d=" + shared->source_id, "-b=0", "-bg="});
    const FrameFormat format{PixelFormat::nv12, 640, 480};
    MediaSourceStream stream(format);
    ASSERT_TRUE(stream.ready());
    const long before = shared->counters.read().frames;
    Agent agent;
    std::vector<std::uint8_t> sample;
    const RgbFrame builtin = camera_host::read_back(builtin_frame(format, 0).data(), format, true);
    ASSERT_TRUE(wait_for(
        [&] {
            return stream.read(sample) &&
                   mean_difference(camera_host::read_back(sample.data(), format, true), builtin) > 10.0;
        },
        std::chrono::seconds(15), {}));
    std::vector<long> lags;
    int unmatched = 0;
    for (int n = 0; n < 30; ++n) {
        ASSERT_TRUE(stream.read(sample));
        const test_source::Counts counts = shared->counters.read();
        const long newest = counts.frames - before - 1; // the stream's newest frame, counted from its Run
        const RgbFrame seen = camera_host::read_back(sample.data(), format, true);
        double best = 1e9;
        long shown = -1;
        for (long candidate = std::max(0L, newest - 12); candidate <= newest; ++candidate) {
            const RgbFrame expected = camera_host::rgb_of(test_source::frame_as_taken(
                shared->person_room, counts.format, format.width, format.height,
                test_source::moving_shift(static_cast<std::uint64_t>(candidate))));
            const double difference = mean_difference(seen, expected);
            // The shift goes back and forth: of equal frames the newest.
            if (difference <= best) {
                best = difference;
                shown = candidate;
            }
        }
        if (best < 3.0) {
            lags.push_back(newest - shown);
        } else {
            ++unmatched;
        }
    }
    std::sort(lags.begin(), lags.end());
    ASSERT_GE(lags.size(), 20u) << unmatched << " samples matched no recent frame";
    std::printf("webcam frame to Media Foundation sample: %ld to %ld frames behind the newest delivered, median %ld "
                "(%zu samples matched, at 33.3 ms a frame)\n",
                lags.front(), lags.back(), lags[lags.size() / 2], lags.size());
    EXPECT_GE(lags.front(), 0);
    EXPECT_LE(lags[lags.size() / 2], 6);
}

TEST(Agent, HostileChannelContentsGiveNoFrameAndTheAgentLives) {
    tool_ok({"-d=" + shared->source_id, "-b=0", "-bg="});
    const FrameFormat format{PixelFormat::nv12, 640, 480};
    std::vector<std::uint8_t> out(zelcam::picture::frame_bytes(format));
    channel::FrameChannelReader source(format);
    Agent agent;
    source.start();
    ASSERT_TRUE(wait_for([&] { return source.copy_newest(out.data()); }, std::chrono::seconds(15)));

    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const UniqueHandle section(OpenFileMappingW(FILE_MAP_WRITE, FALSE,
                                                channel::channel_object_name(session, L"Frames").c_str()));
    ASSERT_TRUE(section.valid());
    auto* block = static_cast<std::uint8_t*>(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(block, nullptr);
    const UniqueHandle wake(OpenEventW(EVENT_MODIFY_STATE, FALSE, channel::channel_object_name(session, L"Wake").c_str()));
    ASSERT_TRUE(wake.valid());
    const auto put32 = [&](std::size_t at, std::uint32_t value) { std::memcpy(block + at, &value, 4); };
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"requested size", [&] { put32(28, 0xFFFFFFFFu); put32(32, 0xFFFFFFFFu); }},
        {"request sequence", [&] { put32(12, 0x7FFFFFFFu); }},
        {"version", [&] { put32(4, 99); }},
        {"garbage", [&] {
             std::uint32_t x = 99;
             for (std::size_t at = 0; at < 4096; at += 4) put32(at, x = x * 1664525u + 1013904223u);
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // The spoilt block, the agent woken over it for half a second.
        const auto start = Clock::now();
        while (ms_since(start) < 500) {
            row.spoil();
            SetEvent(wake.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(agent.running());
        EXPECT_TRUE(wait_for([&] { return !source.copy_newest(out.data()); }, std::chrono::seconds(5)));
        const int level = source.level();
        EXPECT_TRUE(level >= 0 && level <= 10) << level;
        // Made anew by the source, the channel carries frames again.
        source.stop();
        source.start();
        EXPECT_TRUE(wait_for([&] { return source.copy_newest(out.data()); }, std::chrono::seconds(15)));
    }
    UnmapViewOfFile(block);
    EXPECT_TRUE(agent.running());
}

} // namespace

// The frame channel's Windows ends under Wine, in one process: the source's
// reader (FrameChannelReader) makes the section and asks for frames, the
// agent's writer (ChannelWriter) opens it and answers. Their security
// descriptors are read back, as Wine enforces none of them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "channel_objects_win.h"
#include "channel_reader_win.h"
#include "channel_writer_win.h"
#include "frame_channel.h"
#include "object_descriptor.h"

namespace {

namespace channel = zelcam_camera::channel;
namespace sharing = zelcam_camera::sharing;
using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;
using test_support::Descriptor;
using test_support::read_descriptor;
using test_support::sid_text;

DWORD own_session() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return session;
}

std::vector<std::uint8_t> frame_of(const FrameFormat& format, std::uint8_t value) {
    return std::vector<std::uint8_t>(zelcam::picture::frame_bytes(format), value);
}

const FrameFormat format{PixelFormat::nv12, 640, 480};

TEST(FrameChannelObjects, TheSourceAsksTheAgentAnswersAndTheSourceCopiesItsFrame) {
    channel::ChannelWriter agent(own_session());
    ASSERT_NE(agent.wake_event(), nullptr);
    EXPECT_FALSE(agent.open()) << "no source yet";

    channel::FrameChannelReader source(format);
    std::vector<std::uint8_t> out(zelcam::picture::frame_bytes(format));
    EXPECT_FALSE(source.copy_newest(out.data())) << "not started";
    EXPECT_EQ(source.level(), 0);
    source.start();
    EXPECT_EQ(WaitForSingleObject(agent.wake_event(), 0), WAIT_OBJECT_0) << "start wakes the agent";
    EXPECT_FALSE(source.copy_newest(out.data())) << "no frame yet";

    ASSERT_TRUE(agent.open());
    ASSERT_GE(agent.size(), channel::channel_bytes());
    channel::Request request;
    ASSERT_TRUE(channel::read_request(agent.data(), agent.size(), request));
    EXPECT_TRUE(request.streaming);
    EXPECT_EQ(request.format.pixel, format.pixel);
    EXPECT_EQ(request.format.width, format.width);
    EXPECT_EQ(request.format.height, format.height);
    EXPECT_LE(GetTickCount64() - request.heartbeat_ms, 1000u);

    const auto frame = frame_of(format, 0x42);
    ASSERT_TRUE(channel::publish_frame(agent.data(), agent.size(), format, frame.data(), GetTickCount64()));
    channel::write_level(agent.data(), agent.size(), 6);
    ASSERT_TRUE(source.copy_newest(out.data()));
    EXPECT_EQ(out, frame);
    EXPECT_EQ(source.level(), 6);

    // A frame of more than a second ago is no frame; nor is one of another
    // format.
    ASSERT_TRUE(channel::publish_frame(agent.data(), agent.size(), format, frame.data(), GetTickCount64() - 1500));
    EXPECT_FALSE(source.copy_newest(out.data()));
    const FrameFormat other{PixelFormat::yuy2, 640, 480};
    ASSERT_TRUE(channel::publish_frame(agent.data(), agent.size(), other, frame_of(other, 1).data(), GetTickCount64()));
    EXPECT_FALSE(source.copy_newest(out.data()));

    // Stopping is asked for and wakes the agent; the level stays.
    WaitForSingleObject(agent.wake_event(), 0);
    source.stop();
    EXPECT_EQ(WaitForSingleObject(agent.wake_event(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(channel::read_request(agent.data(), agent.size(), request));
    EXPECT_FALSE(request.streaming);
    EXPECT_FALSE(source.copy_newest(out.data()));
    EXPECT_EQ(source.level(), 6);

    // Started again, the same section serves; a source with no frame
    // wakes the agent again, at most once a second.
    source.start();
    ASSERT_TRUE(channel::read_request(agent.data(), agent.size(), request));
    EXPECT_TRUE(request.streaming);
    WaitForSingleObject(agent.wake_event(), 0);
    EXPECT_FALSE(source.copy_newest(out.data()));
    EXPECT_EQ(WaitForSingleObject(agent.wake_event(), 0), WAIT_TIMEOUT) << "woken just now by start";
    Sleep(1100);
    EXPECT_FALSE(source.copy_newest(out.data()));
    EXPECT_EQ(WaitForSingleObject(agent.wake_event(), 0), WAIT_OBJECT_0);
}

// The source's cost per frame at 1080p NV12 (the goal: at most 0.5 ms, a
// copy) and the agent's for writing one, printed; each copy is the frame.
TEST(FrameChannelObjects, ACopyThroughTheChannelCostsACopy) {
    const FrameFormat large{PixelFormat::nv12, 1920, 1080};
    channel::ChannelWriter agent(own_session());
    channel::FrameChannelReader source(large);
    source.start();
    ASSERT_TRUE(agent.open());
    std::vector<std::uint8_t> frame = frame_of(large, 0), out(frame.size());
    constexpr int rounds = 200;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    double write_ms = 0, read_ms = 0;
    int equal = 0;
    for (int n = 0; n < rounds; ++n) {
        std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(n));
        QueryPerformanceCounter(&start);
        ASSERT_TRUE(channel::publish_frame(agent.data(), agent.size(), large, frame.data(), GetTickCount64()));
        QueryPerformanceCounter(&end);
        write_ms += static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
        QueryPerformanceCounter(&start);
        const bool copied = source.copy_newest(out.data());
        QueryPerformanceCounter(&end);
        read_ms += static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
        equal += copied && out == frame ? 1 : 0;
    }
    std::printf("1920x1080 NV12 through the channel: agent's write %.3f ms, source's copy %.3f ms (mean of %d)\n",
                write_ms / rounds, read_ms / rounds, rounds);
    EXPECT_EQ(equal, rounds);
}

TEST(FrameChannelObjects, TheSectionAndTheWakeEventAdmitTheUserSystemAndLocalServiceOnly) {
    const std::string user = sid_text(sharing::process_user_sid());
    ASSERT_FALSE(user.empty());
    EXPECT_EQ(sid_text(channel::session_user_sid(own_session())), user) << "the session's user is this test's";
    // Wine's WTSQuerySessionInformationW answers this user for any session
    // id, so a session nobody is signed in to cannot be shown here.

    channel::ChannelWriter agent(own_session());
    channel::FrameChannelReader source(format);
    source.start();
    ASSERT_TRUE(agent.open());

    const std::wstring frames = channel::channel_object_name(own_session(), L"Frames");
    const std::wstring wake = channel::channel_object_name(own_session(), L"Wake");
    EXPECT_EQ(frames.rfind(L"Global\\ZelCam.Camera.", 0), 0u);
    const UniqueHandle section(OpenFileMappingW(READ_CONTROL, FALSE, frames.c_str()));
    const UniqueHandle event(OpenEventW(READ_CONTROL, FALSE, wake.c_str()));
    ASSERT_TRUE(section.valid() && event.valid());

    struct Case {
        const char* what;
        HANDLE object;
        std::vector<std::pair<std::string, DWORD>> allowed;
    };
    const Case cases[] = {
        {"section", section.get(),
         {{user, SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE | READ_CONTROL},
          {"S-1-5-18", SECTION_ALL_ACCESS},
          {"S-1-5-19", SECTION_ALL_ACCESS}}},
        {"wake event", event.get(),
         {{user, EVENT_ALL_ACCESS}, {"S-1-5-18", EVENT_ALL_ACCESS}, {"S-1-5-19", SYNCHRONIZE | EVENT_MODIFY_STATE}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const Descriptor read = read_descriptor(row.object);
        EXPECT_EQ(read.owner, user);
        EXPECT_TRUE(read.is_protected);
        EXPECT_EQ(read.other_aces, 0);
        EXPECT_EQ(read.allowed, row.allowed);
    }
}

// A section of the channel's name made by someone the channel does not
// trust (owned by Everyone here), or anything at all written into the
// channel: the source copies no frame and nothing faults.
TEST(FrameChannelObjects, ASectionOfAnotherOwnerIsRefusedByBothEnds) {
    const DWORD session = own_session();
    const std::vector<std::uint8_t> everyone = sharing::well_known_sid(WinWorldSid);
    sharing::ObjectSecurity foreign({{everyone, SECTION_ALL_ACCESS}}, everyone);
    ASSERT_NE(foreign.attributes(), nullptr);
    const UniqueHandle squatter(CreateFileMappingW(INVALID_HANDLE_VALUE, foreign.attributes(), PAGE_READWRITE, 0,
                                                   static_cast<DWORD>(channel::channel_bytes()),
                                                   channel::channel_object_name(session, L"Frames").c_str()));
    ASSERT_TRUE(squatter.valid());
    ASSERT_FALSE(channel::owned_by_trusted_party(squatter.get())) << "Wine kept the owner given";
    void* view = MapViewOfFile(squatter.get(), FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    auto* block = static_cast<std::uint8_t*>(view);
    channel::format_channel(block, channel::channel_bytes());
    const auto frame = frame_of(format, 9);

    channel::ChannelWriter agent(session);
    EXPECT_FALSE(agent.open());
    channel::FrameChannelReader source(format);
    source.start();
    ASSERT_TRUE(channel::publish_frame(block, channel::channel_bytes(), format, frame.data(), GetTickCount64()));
    std::vector<std::uint8_t> out(frame.size());
    EXPECT_FALSE(source.copy_newest(out.data()));
    UnmapViewOfFile(view);
}

TEST(FrameChannelObjects, HostileChannelContentsGiveNoFrame) {
    const auto put32 = [](std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); };
    const auto put64 = [](std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, 8); };
    struct Case {
        const char* what;
        std::function<void(std::uint8_t*, std::size_t)> spoil;
    };
    constexpr std::size_t slot = 64; // the first frame goes to slot 0
    const Case cases[] = {
        {"version", [&](std::uint8_t* b, std::size_t) { put32(b + 4, channel::layout_version + 1); }},
        {"block size", [&](std::uint8_t* b, std::size_t) { put32(b + 8, 0xFFFFFFFFu); }},
        {"newest slot", [&](std::uint8_t* b, std::size_t) { put32(b + 48, 7); }},
        {"sequence left odd", [&](std::uint8_t* b, std::size_t) { put32(b + slot, 3); }},
        {"frame bytes", [&](std::uint8_t* b, std::size_t) { put32(b + slot + 16, 0x7FFFFFFFu); }},
        {"width", [&](std::uint8_t* b, std::size_t) { put32(b + slot + 8, 100000); }},
        {"published far ahead", [&](std::uint8_t* b, std::size_t) { put64(b + slot + 32, ~0ull); }},
        {"garbage everywhere",
         [&](std::uint8_t* b, std::size_t size) {
             std::uint32_t x = 12345;
             for (std::size_t i = 0; i < size; i += 4) {
                 x = x * 1664525u + 1013904223u;
                 put32(b + i, x);
             }
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        channel::ChannelWriter agent(own_session());
        channel::FrameChannelReader source(format);
        source.start();
        ASSERT_TRUE(agent.open());
        const auto frame = frame_of(format, 7);
        ASSERT_TRUE(channel::publish_frame(agent.data(), agent.size(), format, frame.data(), GetTickCount64()));
        std::vector<std::uint8_t> out(frame.size());
        ASSERT_TRUE(source.copy_newest(out.data()));
        row.spoil(agent.data(), agent.size());
        EXPECT_FALSE(source.copy_newest(out.data()));
        const int level = source.level();
        EXPECT_TRUE(level >= 0 && level <= 10) << level;
        source.stop();
    }
}

} // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "frame_channel.h"

namespace {

namespace channel = zelcam_camera::channel;
using channel::ReadResult;
using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;

// The block in 8-byte words, as a mapping is aligned.
struct Block {
    std::vector<std::uint64_t> words = std::vector<std::uint64_t>(channel::channel_bytes() / 8 + 1);
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(words.data()); }
    std::size_t size() const { return channel::channel_bytes(); }
};

std::vector<std::uint8_t> frame_of(const FrameFormat& format, std::uint8_t value) {
    return std::vector<std::uint8_t>(zelcam::picture::frame_bytes(format), value);
}

ReadResult read(Block& block, const FrameFormat& format, std::uint64_t now, std::vector<std::uint8_t>& out,
                std::uint64_t max_age = 1000) {
    out.assign(zelcam::picture::frame_bytes(format), 0);
    return channel::read_frame(block.data(), block.size(), format, now, max_age, out.data());
}

TEST(FrameChannel, RequestLevelAndFramesGoRoundAndAnOldOrOtherFrameIsNotTaken) {
    Block block;
    channel::format_channel(block.data(), block.size());
    channel::Request request;
    EXPECT_FALSE(channel::read_request(block.data(), block.size(), request)) << "nothing posted yet";
    EXPECT_EQ(channel::read_level(block.data(), block.size()), 0);

    const FrameFormat nv12{PixelFormat::nv12, 1920, 1080};
    ASSERT_TRUE(channel::post_request(block.data(), block.size(), true, nv12, 5000));
    ASSERT_TRUE(channel::read_request(block.data(), block.size(), request));
    EXPECT_EQ(request.serial, 1u);
    EXPECT_TRUE(request.streaming);
    EXPECT_EQ(request.format.pixel, PixelFormat::nv12);
    EXPECT_EQ(request.format.width, 1920);
    EXPECT_EQ(request.format.height, 1080);
    EXPECT_EQ(request.heartbeat_ms, 5000u);
    channel::beat(block.data(), block.size(), 5400);
    ASSERT_TRUE(channel::read_request(block.data(), block.size(), request));
    EXPECT_EQ(request.heartbeat_ms, 5400u);
    EXPECT_EQ(request.serial, 1u) << "a beat is no new request";

    for (const auto& [written, read_back] : {std::pair{7, 7}, std::pair{-3, 0}, std::pair{15, 10}}) {
        channel::write_level(block.data(), block.size(), written);
        EXPECT_EQ(channel::read_level(block.data(), block.size()), read_back) << written;
    }

    std::vector<std::uint8_t> out;
    EXPECT_EQ(read(block, nv12, 5400, out), ReadResult::none) << "no frame yet";
    ASSERT_TRUE(channel::publish_frame(block.data(), block.size(), nv12, frame_of(nv12, 1).data(), 5410));
    ASSERT_TRUE(channel::publish_frame(block.data(), block.size(), nv12, frame_of(nv12, 2).data(), 5443));
    std::uint64_t number = 0;
    out.assign(zelcam::picture::frame_bytes(nv12), 0);
    ASSERT_EQ(channel::read_frame(block.data(), block.size(), nv12, 5450, 1000, out.data(), &number),
              ReadResult::fresh);
    EXPECT_EQ(out, frame_of(nv12, 2));
    EXPECT_EQ(number, 2u);

    EXPECT_EQ(read(block, {PixelFormat::yuy2, 1920, 1080}, 5450, out), ReadResult::none) << "another layout";
    EXPECT_EQ(read(block, {PixelFormat::nv12, 1280, 720}, 5450, out), ReadResult::none) << "another size";
    EXPECT_EQ(read(block, nv12, 6443, out), ReadResult::fresh) << "a second old";
    EXPECT_EQ(read(block, nv12, 6444, out), ReadResult::none) << "older";
    EXPECT_EQ(read(block, nv12, 5442, out), ReadResult::fresh) << "now read just before it was published";
    EXPECT_EQ(read(block, nv12, 4443, out), ReadResult::fresh);
    EXPECT_EQ(read(block, nv12, 4442, out), ReadResult::none) << "published too far after now";

    // A frame that could not be made leaves the newest one as it was.
    ASSERT_NE(channel::begin_frame(block.data(), block.size(), nv12), nullptr);
    channel::end_frame(block.data(), block.size(), 5500, false);
    EXPECT_EQ(read(block, nv12, 5500, out), ReadResult::fresh);
    EXPECT_EQ(out, frame_of(nv12, 2));
    // The next frame goes into the slot left unpublished, and is taken.
    ASSERT_TRUE(channel::publish_frame(block.data(), block.size(), nv12, frame_of(nv12, 3).data(), 5510));
    EXPECT_EQ(read(block, nv12, 5510, out), ReadResult::fresh);
    EXPECT_EQ(out, frame_of(nv12, 3));

    // A second source formatting the same block keeps what is there; a block
    // of another layout is made new.
    channel::format_channel(block.data(), block.size());
    EXPECT_EQ(read(block, nv12, 5510, out), ReadResult::fresh);
    std::uint32_t version = channel::layout_version + 1;
    std::memcpy(block.data() + 4, &version, 4);
    channel::format_channel(block.data(), block.size());
    EXPECT_EQ(read(block, nv12, 5510, out), ReadResult::none);
    EXPECT_FALSE(channel::read_request(block.data(), block.size(), request));

    // Stopping is a request as well.
    ASSERT_TRUE(channel::post_request(block.data(), block.size(), false, nv12, 6000));
    ASSERT_TRUE(channel::read_request(block.data(), block.size(), request));
    EXPECT_FALSE(request.streaming);
}

TEST(FrameChannel, WritersRefuseWhatDoesNotFit) {
    Block block;
    const FrameFormat small{PixelFormat::rgb32, 64, 64};
    const auto bytes = frame_of(small, 0);
    EXPECT_FALSE(channel::publish_frame(block.data(), block.size(), small, bytes.data(), 0)) << "not formatted";
    EXPECT_FALSE(channel::post_request(block.data(), block.size(), true, small, 0)) << "not formatted";
    channel::format_channel(block.data(), block.size());
    EXPECT_FALSE(channel::publish_frame(block.data(), block.size() - 1, small, bytes.data(), 0));
    for (const FrameFormat& format : {FrameFormat{PixelFormat::rgb32, 1921, 1080}, FrameFormat{PixelFormat::rgb32, 64, 0},
                                      FrameFormat{static_cast<PixelFormat>(9), 64, 64},
                                      FrameFormat{static_cast<PixelFormat>(-1), 64, 64}}) {
        EXPECT_EQ(channel::begin_frame(block.data(), block.size(), format), nullptr) << format.width;
        EXPECT_FALSE(channel::post_request(block.data(), block.size(), true, format, 0)) << format.width;
    }
}

// Anything written into the block by someone else: refused, never read
// past. The offsets are the block's layout (frame_channel.cpp): the header,
// then the first slot's header at 64.
TEST(FrameChannel, AReaderRefusesABlockOrFrameItCannotTrust) {
    const auto put32 = [](std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); };
    const auto put64 = [](std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, 8); };
    struct Case {
        const char* what;
        std::function<void(std::uint8_t*)> spoil;
        ReadResult frame;  // what read_frame answers
        bool request;      // whether read_request still succeeds
    };
    constexpr std::size_t slot = 64; // the first frame goes to slot 0
    const Case cases[] = {
        {"magic", [&](std::uint8_t* b) { put32(b + 0, 0x12345678); }, ReadResult::invalid, false},
        {"older version", [&](std::uint8_t* b) { put32(b + 4, channel::layout_version - 1); }, ReadResult::invalid, false},
        {"newer version", [&](std::uint8_t* b) { put32(b + 4, channel::layout_version + 1); }, ReadResult::invalid, false},
        {"block bytes", [&](std::uint8_t* b) { put32(b + 8, 4096); }, ReadResult::invalid, false},
        {"request left odd", [&](std::uint8_t* b) { put32(b + 12, 9); }, ReadResult::fresh, false},
        {"streaming flag", [&](std::uint8_t* b) { put32(b + 20, 2); }, ReadResult::fresh, false},
        {"requested layout", [&](std::uint8_t* b) { put32(b + 24, 5); }, ReadResult::fresh, false},
        {"requested width", [&](std::uint8_t* b) { put32(b + 28, 0x80000000u); }, ReadResult::fresh, false},
        {"requested height", [&](std::uint8_t* b) { put32(b + 32, 1081); }, ReadResult::fresh, false},
        {"newest slot", [&](std::uint8_t* b) { put32(b + 48, 2); }, ReadResult::invalid, true},
        {"no newest slot", [&](std::uint8_t* b) { put32(b + 48, 0xFFFFFFFFu); }, ReadResult::none, true},
        {"sequence left odd", [&](std::uint8_t* b) { put32(b + slot, 7); }, ReadResult::torn, true},
        {"pixel layout", [&](std::uint8_t* b) { put32(b + slot + 4, 5); }, ReadResult::invalid, true},
        {"no width", [&](std::uint8_t* b) { put32(b + slot + 8, 0); }, ReadResult::invalid, true},
        {"too wide", [&](std::uint8_t* b) { put32(b + slot + 8, 1921); }, ReadResult::invalid, true},
        {"too high", [&](std::uint8_t* b) { put32(b + slot + 12, 0xFFFFFFFFu); }, ReadResult::invalid, true},
        {"frame bytes", [&](std::uint8_t* b) { put32(b + slot + 16, 0xFFFFFFF0u); }, ReadResult::invalid, true},
        {"frame bytes of another size", [&](std::uint8_t* b) { put32(b + slot + 16, 640 * 360 * 2 + 2); },
         ReadResult::invalid, true},
        {"another size, its own bytes", [&](std::uint8_t* b) { put32(b + slot + 8, 320); put32(b + slot + 16, 320 * 360 * 2); },
         ReadResult::none, true},
        {"published in the future", [&](std::uint8_t* b) { put64(b + slot + 32, 0xFFFFFFFFFFFFFFFFull); },
         ReadResult::none, true},
        {"level out of range", [&](std::uint8_t* b) { put32(b + 36, 0xFFFFFFFFu); }, ReadResult::fresh, true},
    };
    const FrameFormat format{PixelFormat::yuy2, 640, 360};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        Block block;
        channel::format_channel(block.data(), block.size());
        ASSERT_TRUE(channel::post_request(block.data(), block.size(), true, format, 100));
        ASSERT_TRUE(channel::publish_frame(block.data(), block.size(), format, frame_of(format, 5).data(), 100));
        row.spoil(block.data());
        std::vector<std::uint8_t> out;
        EXPECT_EQ(read(block, format, 200, out), row.frame);
        channel::Request request;
        EXPECT_EQ(channel::read_request(block.data(), block.size(), request), row.request);
        const int level = channel::read_level(block.data(), block.size());
        EXPECT_TRUE(level >= 0 && level <= 10) << level;
    }

    Block block;
    channel::format_channel(block.data(), block.size());
    ASSERT_TRUE(channel::publish_frame(block.data(), block.size(), format, frame_of(format, 5).data(), 100));
    std::vector<std::uint8_t> out(zelcam::picture::frame_bytes(format));
    channel::Request request;
    for (const std::size_t size : {std::size_t{0}, std::size_t{63}, std::size_t{4096}, block.size() - 1}) {
        EXPECT_EQ(channel::read_frame(block.data(), size, format, 100, 1000, out.data()), ReadResult::invalid) << size;
        EXPECT_FALSE(channel::read_request(block.data(), size, request)) << size;
    }
    EXPECT_EQ(channel::read_frame(nullptr, block.size(), format, 100, 1000, out.data()), ReadResult::invalid);
    EXPECT_EQ(channel::read_frame(block.data() + 4, block.size(), format, 100, 1000, out.data()), ReadResult::invalid)
        << "misaligned";
}

// A writer publishing far faster than the agent's 30 a second (a pause of
// a tenth of a millisecond after every fourth frame, so that some copies
// are torn and some are not) while a reader reads: every
// frame taken is one whole frame (all its bytes carry its own number), never
// half of one and half of the next; and the reader does get frames.
TEST(FrameChannel, AReaderNeverTakesAFrameRewrittenDuringItsCopy) {
    Block block;
    channel::format_channel(block.data(), block.size());
    const FrameFormat format{PixelFormat::rgb32, 1280, 720};
    const std::size_t bytes = zelcam::picture::frame_bytes(format);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint32_t n = 1; !done.load(); ++n) {
            std::uint8_t* to = channel::begin_frame(block.data(), block.size(), format);
            if (to == nullptr) return;
            std::memset(to, static_cast<int>(n & 0xFF), bytes);
            channel::end_frame(block.data(), block.size(), 1000, true);
            if (n % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::vector<std::uint8_t> out(bytes);
    int fresh = 0, torn = 0, mixed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < end) {
        std::uint64_t number = 0;
        const ReadResult result = channel::read_frame(block.data(), block.size(), format, 1000, 1000, out.data(), &number);
        if (result == ReadResult::torn) ++torn;
        if (result != ReadResult::fresh) continue;
        ++fresh;
        const auto value = static_cast<std::uint8_t>(number & 0xFF);
        bool whole = true;
        for (std::size_t i = 0; whole && i < out.size(); i += 61) whole = out[i] == value;
        if (!whole || out.back() != value) ++mixed;
    }
    done = true;
    writer.join();
    std::printf("fresh %d, torn %d\n", fresh, torn);
    EXPECT_GT(fresh, 10);
    EXPECT_EQ(mixed, 0);
}

} // namespace

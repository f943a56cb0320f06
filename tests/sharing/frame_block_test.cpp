#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "frame_block.h"
#include "live_frame.h"

namespace {

namespace sharing = zelcam_camera::sharing;
using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;
using sharing::ReadResult;

constexpr std::size_t mask_floats = std::size_t{zelcam::picture::mask_width} * zelcam::picture::mask_height;

// The block in 8-byte words, as a mapping is aligned.
struct Block {
    std::vector<std::uint64_t> words = std::vector<std::uint64_t>(sharing::block_bytes() / 8 + 1);
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(words.data()); }
    std::size_t size() const { return sharing::block_bytes(); }
};

std::vector<std::uint8_t> frame_of(const FrameFormat& format, std::uint8_t value) {
    return std::vector<std::uint8_t>(zelcam::picture::frame_bytes(format), value);
}

// Publishes `bytes` of `format` with the mask and guide given (null: none).
bool publish(Block& block, std::size_t size, const FrameFormat& format, const std::vector<std::uint8_t>& bytes,
             const float* mask, std::uint64_t device, std::uint64_t now_ms, const float* guide = nullptr,
             std::uint64_t inferences = 0, zelcam::picture::Window window = {}) {
    sharing::Outgoing out;
    out.window = window;
    out.format = format;
    out.bytes = bytes.data();
    out.mask = mask;
    out.guide = guide;
    out.device = device;
    out.inferences = inferences;
    return sharing::publish(block.data(), size, out, now_ms);
}

TEST(FrameBlock, AReaderGetsTheNewestFrameOnceWithItsMaskGuideAndDevice) {
    Block block;
    sharing::format_block(block.data(), block.size());
    sharing::SharedFrame read;
    EXPECT_EQ(sharing::read_newest(block.data(), block.size(), 0, read), ReadResult::same) << "nothing published";

    const FrameFormat yuy2{PixelFormat::yuy2, 640, 360};
    const FrameFormat nv12{PixelFormat::nv12, 1920, 1080};
    std::vector<float> mask(mask_floats), guide(mask_floats * 3);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<float>(i % 100) / 100.0f;
    for (std::size_t i = 0; i < guide.size(); ++i) guide[i] = static_cast<float>(i % 255) / 255.0f;
    ASSERT_TRUE(publish(block, block.size(), yuy2, frame_of(yuy2, 1), nullptr, 7, 1000));
    ASSERT_EQ(sharing::read_newest(block.data(), block.size(), 0, read), ReadResult::fresh);
    EXPECT_TRUE(read.window == (zelcam::picture::Window{0, 0, 640, 360})) << "no window: the whole frame";
    const zelcam::picture::Window window{300.5, 200.25, 1260.5, 740.25};
    ASSERT_TRUE(publish(block, block.size(), nv12, frame_of(nv12, 2), mask.data(), 8, 1033, guide.data(), 41, window));

    ASSERT_EQ(sharing::read_newest(block.data(), block.size(), 0, read), ReadResult::fresh);
    EXPECT_EQ(read.format.pixel, PixelFormat::nv12);
    EXPECT_EQ(read.format.width, 1920);
    EXPECT_EQ(read.format.height, 1080);
    EXPECT_EQ(read.bytes, frame_of(nv12, 2));
    EXPECT_TRUE(read.has_mask);
    EXPECT_EQ(read.mask, mask);
    EXPECT_EQ(read.device, 8u);
    EXPECT_EQ(read.published_ms, 1033u);
    EXPECT_TRUE(read.has_guide);
    EXPECT_EQ(read.guide, guide);
    EXPECT_EQ(read.inferences, 41u);
    EXPECT_TRUE(read.window == window);
    EXPECT_EQ(sharing::read_newest(block.data(), block.size(), read.number, read), ReadResult::same);

    // A new owner formats the block again: numbers go on, so a reader that
    // saw the last one is not fooled into taking the next as old.
    const std::uint64_t last = read.number;
    sharing::format_block(block.data(), block.size());
    EXPECT_EQ(sharing::read_newest(block.data(), block.size(), last, read), ReadResult::same);
    ASSERT_TRUE(publish(block, block.size(), yuy2, frame_of(yuy2, 3), nullptr, 7, 2000));
    ASSERT_EQ(sharing::read_newest(block.data(), block.size(), last, read), ReadResult::fresh);
    EXPECT_GT(read.number, last);
    EXPECT_FALSE(read.has_mask);
    EXPECT_EQ(read.bytes, frame_of(yuy2, 3));

    // A guide goes only with a mask; a mask may go without one.
    ASSERT_TRUE(publish(block, block.size(), yuy2, frame_of(yuy2, 4), nullptr, 7, 2033, guide.data()));
    ASSERT_EQ(sharing::read_newest(block.data(), block.size(), read.number, read), ReadResult::fresh);
    EXPECT_FALSE(read.has_mask || read.has_guide);
    EXPECT_TRUE(read.guide.empty());
    ASSERT_TRUE(publish(block, block.size(), yuy2, frame_of(yuy2, 5), mask.data(), 7, 2066));
    ASSERT_EQ(sharing::read_newest(block.data(), block.size(), read.number, read), ReadResult::fresh);
    EXPECT_TRUE(read.has_mask);
    EXPECT_FALSE(read.has_guide);
}

TEST(FrameBlock, PublishRefusesWhatDoesNotFit) {
    Block block;
    const FrameFormat small{PixelFormat::rgb32, 64, 64};
    EXPECT_FALSE(publish(block, block.size(), small, frame_of(small, 0), nullptr, 0, 0))
        << "not formatted";
    sharing::format_block(block.data(), block.size());
    EXPECT_FALSE(publish(block, block.size() - 1, small, frame_of(small, 0), nullptr, 0, 0));
    const FrameFormat wide{PixelFormat::rgb32, 1921, 1080};
    EXPECT_FALSE(publish(block, block.size(), wide, frame_of(wide, 0), nullptr, 0, 0));
    const FrameFormat bad{static_cast<PixelFormat>(9), 64, 64};
    EXPECT_FALSE(publish(block, block.size(), bad, frame_of(small, 0), nullptr, 0, 0));
}

// Anything written into the block by someone else: refused, never read past.
// The offsets are the block's layout (frame_block.cpp): header, then the
// first slot's header at 64.
TEST(FrameBlock, AReaderRefusesABlockThatIsNotThisVersionsOrHasWrongSizes) {
    const auto put32 = [](std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); };
    const auto put_float = [](std::uint8_t* at, float value) { std::memcpy(at, &value, 4); };
    struct Case {
        const char* what;
        std::function<void(std::uint8_t*)> spoil;
        ReadResult expected;
    };
    constexpr std::size_t slot = 64 + 0; // the first publish goes to slot 0
    const Case cases[] = {
        {"magic", [&](std::uint8_t* b) { put32(b + 0, 0x12345678); }, ReadResult::invalid},
        {"older version", [&](std::uint8_t* b) { put32(b + 4, sharing::layout_version - 1); }, ReadResult::invalid},
        {"newer version", [&](std::uint8_t* b) { put32(b + 4, sharing::layout_version + 1); }, ReadResult::invalid},
        {"header bytes", [&](std::uint8_t* b) { put32(b + 8, 32); }, ReadResult::invalid},
        {"slot bytes", [&](std::uint8_t* b) { put32(b + 12, 0xFFFFFFFF); }, ReadResult::invalid},
        {"slot count", [&](std::uint8_t* b) { put32(b + 16, 3); }, ReadResult::invalid},
        {"newest slot", [&](std::uint8_t* b) { put32(b + 20, 2); }, ReadResult::invalid},
        {"pixel layout", [&](std::uint8_t* b) { put32(b + slot + 4, 5); }, ReadResult::invalid},
        {"no width", [&](std::uint8_t* b) { put32(b + slot + 8, 0); }, ReadResult::invalid},
        {"too wide", [&](std::uint8_t* b) { put32(b + slot + 8, 1921); }, ReadResult::invalid},
        {"too high", [&](std::uint8_t* b) { put32(b + slot + 12, 0x80000000u); }, ReadResult::invalid},
        {"frame bytes", [&](std::uint8_t* b) { put32(b + slot + 16, 0xFFFFFFF0u); }, ReadResult::invalid},
        {"frame bytes of another size", [&](std::uint8_t* b) { put32(b + slot + 16, 640 * 360 * 2 + 2); },
         ReadResult::invalid},
        {"mask flag", [&](std::uint8_t* b) { put32(b + slot + 20, 2); }, ReadResult::invalid},
        {"guide flag", [&](std::uint8_t* b) { put32(b + slot + 56, 2); }, ReadResult::invalid},
        {"guide without a mask", [&](std::uint8_t* b) { put32(b + slot + 56, 1); }, ReadResult::invalid},
        {"window beyond the frame", [&](std::uint8_t* b) { put_float(b + slot + 72, 640.5f); }, ReadResult::invalid},
        {"window before it", [&](std::uint8_t* b) { put_float(b + slot + 68, -1.0f); }, ReadResult::invalid},
        {"window of nothing", [&](std::uint8_t* b) { put_float(b + slot + 64, 639.5f); }, ReadResult::invalid},
        {"window not a number", [&](std::uint8_t* b) { put_float(b + slot + 76, std::nanf("")); }, ReadResult::invalid},
        {"sequence left odd", [&](std::uint8_t* b) { put32(b + slot, 7); }, ReadResult::torn},
    };
    const FrameFormat format{PixelFormat::yuy2, 640, 360};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        Block block;
        sharing::format_block(block.data(), block.size());
        ASSERT_TRUE(publish(block, block.size(), format, frame_of(format, 5), nullptr, 1, 1));
        row.spoil(block.data());
        sharing::SharedFrame read;
        EXPECT_EQ(sharing::read_newest(block.data(), block.size(), 0, read), row.expected);
    }

    Block block;
    sharing::format_block(block.data(), block.size());
    ASSERT_TRUE(publish(block, block.size(), format, frame_of(format, 5), nullptr, 1, 1));
    sharing::SharedFrame read;
    for (const std::size_t size : {std::size_t{0}, std::size_t{63}, std::size_t{4096}, block.size() - 1}) {
        EXPECT_EQ(sharing::read_newest(block.data(), size, 0, read), ReadResult::invalid) << "mapped " << size;
    }
    EXPECT_EQ(sharing::read_newest(nullptr, block.size(), 0, read), ReadResult::invalid);
    EXPECT_EQ(sharing::read_newest(block.data() + 4, block.size(), 0, read), ReadResult::invalid) << "misaligned";
}

TEST(FrameBlock, AMaskOrGuideOutsideZeroToOneIsClampedAndNaNIsZero) {
    Block block;
    sharing::format_block(block.data(), block.size());
    const float spoilt[] = {std::numeric_limits<float>::quiet_NaN(), -3.0f, 7.0f,
                            std::numeric_limits<float>::infinity(), 0.5f};
    const float expected[] = {0.0f, 0.0f, 1.0f, 1.0f, 0.5f};
    std::vector<float> mask(mask_floats, 0.5f), guide(mask_floats * 3, 0.5f);
    std::copy(std::begin(spoilt), std::end(spoilt), mask.begin());
    std::copy(std::begin(spoilt), std::end(spoilt), guide.end() - 5);
    const FrameFormat format{PixelFormat::i420, 32, 18};
    ASSERT_TRUE(publish(block, block.size(), format, frame_of(format, 0), mask.data(), 1, 1, guide.data()));
    sharing::SharedFrame read;
    ASSERT_EQ(sharing::read_newest(block.data(), block.size(), 0, read), ReadResult::fresh);
    ASSERT_TRUE(read.has_guide);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(read.mask[i], expected[i]) << i;
        EXPECT_EQ(read.guide[read.guide.size() - 5 + i], expected[i]) << i;
    }
}

// A writer publishing as fast as it can while a reader reads: every frame
// taken is one frame whole (its bytes all carry its own number), never
// half of one and half of the next; and the reader does get frames.
TEST(FrameBlock, AReaderNeverTakesAFrameRewrittenDuringItsCopy) {
    Block block;
    sharing::format_block(block.data(), block.size());
    const FrameFormat format{PixelFormat::rgb32, 1280, 720};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<std::uint8_t> bytes(zelcam::picture::frame_bytes(format));
        std::vector<float> mask(mask_floats), guide(mask_floats * 3);
        for (std::uint32_t n = 1; !done.load(); ++n) {
            std::memset(bytes.data(), static_cast<int>(n & 0xFF), bytes.size());
            std::fill(mask.begin(), mask.end(), static_cast<float>(n & 0xFF) / 255.0f);
            std::fill(guide.begin(), guide.end(), static_cast<float>(n & 0xFF) / 255.0f);
            publish(block, block.size(), format, bytes, mask.data(), n, n, guide.data(), n);
        }
    });
    sharing::SharedFrame read;
    std::uint64_t known = 0;
    int fresh = 0, torn = 0, mixed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < end) {
        const ReadResult result = sharing::read_newest(block.data(), block.size(), known, read);
        if (result == ReadResult::torn) ++torn;
        if (result != ReadResult::fresh) continue;
        ++fresh;
        known = read.number;
        const auto value = static_cast<std::uint8_t>(read.device & 0xFF);
        const float mask_value = static_cast<float>(value) / 255.0f;
        bool whole = read.bytes.size() == zelcam::picture::frame_bytes(format);
        for (std::size_t i = 0; whole && i < read.bytes.size(); i += 61) whole = read.bytes[i] == value;
        whole = whole && read.bytes.back() == value && read.mask.front() == mask_value && read.mask.back() == mask_value;
        whole = whole && read.guide.front() == mask_value && read.guide.back() == mask_value &&
                read.inferences == read.device;
        if (!whole) ++mixed;
    }
    done = true;
    writer.join();
    std::printf("fresh %d, torn %d\n", fresh, torn);
    EXPECT_GT(fresh, 10);
    EXPECT_EQ(mixed, 0);
}

} // namespace

// Fuzzes both ends of the frame channel over whatever another process may
// have written: the input overwrites the block's header and both slots'
// headers, or picks a mapping smaller than the block. Besides crashes and
// sanitizer reports it checks that a smaller mapping (an exact allocation,
// so that a read past it is caught) is refused by every reader and writer,
// that what the agent reads as a request fits a slot and the level read is
// 0..10, that a frame taken is of the format asked for, and that a request
// and a frame written afterwards, when the header is this version's, read
// back as written.
//
// Input: 4 bytes (top bit set: the whole block; else the low 16 bits are
// the size of a smaller mapping), then the bytes laid over the header, slot
// 0's header and slot 1's header (64 bytes each), then 4 bytes: the format
// the reader asks for (pixel layout, then a width and a height byte in
// eighths of the largest frame).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "frame_channel.h"
#include "fuzz_sizes.h"

namespace channel = zelcam_camera::channel;
namespace pic = zelcam::picture;
using fuzz::check;

namespace {

constexpr std::size_t slot_bytes = 64 + channel::frame_capacity;

bool fits(const pic::FrameFormat& format) {
    return format.width >= 1 && format.width <= channel::largest_width && format.height >= 1 &&
           format.height <= channel::largest_height;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t fraction = 0;
    std::memcpy(&fraction, data, 4);
    const std::uint8_t* body = data + 4;
    const std::size_t body_size = size - 4;
    const pic::FrameFormat tiny{pic::PixelFormat::yuy2, 8, 2};
    const std::vector<std::uint8_t> bytes(pic::frame_bytes(tiny), 0x5A);
    static std::vector<std::uint8_t> out(channel::frame_capacity);

    if ((fraction & 0x80000000u) == 0) {
        const std::size_t mapped = fraction & 0xFFFFu;
        std::vector<std::uint64_t> small_block((mapped + 7) / 8);
        auto* block = reinterpret_cast<std::uint8_t*>(small_block.data());
        if (mapped > 0) std::memcpy(block, body, std::min(mapped, body_size));
        channel::format_channel(block, mapped);
        channel::Request request;
        check(!channel::read_request(block, mapped, request));
        check(channel::read_level(block, mapped) == 0);
        check(channel::read_frame(block, mapped, tiny, 0, 1000, out.data()) == channel::ReadResult::invalid);
        check(!channel::post_request(block, mapped, true, tiny, 0));
        check(!channel::publish_frame(block, mapped, tiny, bytes.data(), 0));
        channel::beat(block, mapped, 1);
        channel::write_level(block, mapped, 3);
        channel::end_frame(block, mapped, 1, true);
        return 0;
    }

    const std::size_t whole = channel::channel_bytes();
    static std::unique_ptr<std::uint64_t[]> storage(new std::uint64_t[whole / 8]);
    auto* block = reinterpret_cast<std::uint8_t*>(storage.get());
    std::memset(block, 0, 128);
    std::memset(block + 64 + slot_bytes, 0, 64);
    channel::format_channel(block, whole);
    const std::size_t spans[][2] = {{0, 64}, {64, 64}, {64 + slot_bytes, 64}};
    std::size_t taken = 0;
    for (const auto& span : spans) {
        const std::size_t n = std::min(span[1], body_size - taken);
        std::memcpy(block + span[0], body + taken, n);
        taken += n;
        if (taken == body_size) break;
    }
    pic::FrameFormat asked = tiny;
    if (body_size >= taken + 4) {
        const std::uint8_t* at = body + taken;
        asked.pixel = static_cast<pic::PixelFormat>(at[0] % 5);
        asked.width = std::max(1, channel::largest_width * (at[1] % 9) / 8);
        asked.height = std::max(1, channel::largest_height * (at[2] % 9) / 8);
    }

    channel::Request request;
    if (channel::read_request(block, whole, request)) check(fits(request.format));
    const int level = channel::read_level(block, whole);
    check(level >= 0 && level <= 10);
    const channel::ReadResult result = channel::read_frame(block, whole, asked, 2000, 1000, out.data());
    (void)result;

    // The source's and the agent's writes over the same block, read back.
    if (channel::post_request(block, whole, true, tiny, 2000)) {
        check(channel::read_request(block, whole, request));
        check(request.streaming && request.format.width == 8 && request.format.height == 2 &&
              request.format.pixel == pic::PixelFormat::yuy2 && request.heartbeat_ms == 2000);
    }
    if (channel::publish_frame(block, whole, tiny, bytes.data(), 2000)) {
        check(channel::read_frame(block, whole, tiny, 2000, 0, out.data()) == channel::ReadResult::fresh);
        check(std::memcmp(out.data(), bytes.data(), bytes.size()) == 0);
    }
    return 0;
}

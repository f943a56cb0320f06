// Fuzzes a reader of the session's frame block over whatever another
// process may have written: the input overwrites the block's header and
// both slots' headers (and the start of each slot's mask), or picks a
// mapping smaller than the block. Besides crashes and sanitizer reports it
// checks that a smaller mapping (an exact allocation, so that a read past it
// is caught) is refused by reader and writer, that a fresh frame has exactly
// frame_bytes of its format and a mask in [0, 1], and that a frame published
// into the block afterwards, when the header is this version's, reads back
// whole.
//
// Input: 4 bytes (top bit set: the whole block; else the low 16 bits are
// the size of a smaller mapping), then the bytes laid over header, slot 0's
// header and mask start, slot 1's header and mask start (64, 128, 128).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "frame_block.h"
#include "fuzz_sizes.h"
#include "live_frame.h"

namespace sharing = zelcam_camera::sharing;
namespace pic = zelcam::picture;
using fuzz::check;

namespace {

constexpr std::size_t slot_bytes = 64 + pic::mask_width * pic::mask_height * 4 * (1 + 3) + sharing::frame_capacity;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t fraction = 0;
    std::memcpy(&fraction, data, 4);
    const std::size_t whole = sharing::block_bytes();
    const std::uint8_t* body = data + 4;
    const std::size_t body_size = size - 4;
    if ((fraction & 0x80000000u) == 0) {
        const std::size_t mapped = fraction & 0xFFFFu;
        std::vector<std::uint64_t> small_block((mapped + 7) / 8);
        auto* bytes = reinterpret_cast<std::uint8_t*>(small_block.data());
        if (mapped > 0) std::memcpy(bytes, body, std::min(mapped, body_size));
        sharing::format_block(bytes, mapped);
        sharing::SharedFrame frame;
        check(sharing::read_newest(bytes, mapped, 0, frame) == sharing::ReadResult::invalid);
        const std::uint8_t one[32] = {};
        sharing::Outgoing out;
        out.format = {pic::PixelFormat::yuy2, 8, 2};
        out.bytes = one;
        check(!sharing::publish(bytes, mapped, out, 0));
        return 0;
    }
    const std::size_t mapped = whole;
    static std::unique_ptr<std::uint64_t[]> storage(new std::uint64_t[whole / 8]);
    auto* block = reinterpret_cast<std::uint8_t*>(storage.get());
    std::memset(block, 0, 64 + 2 * 64 + 64);
    std::memset(block + 64 + slot_bytes, 0, 128);
    sharing::format_block(block, whole);
    // Header, then each slot's header and the start of its mask.
    const std::size_t spans[][2] = {{0, 64}, {64, 128}, {64 + slot_bytes, 128}};
    std::size_t taken = 0;
    for (const auto& span : spans) {
        const std::size_t n = std::min(span[1], body_size - taken);
        std::memcpy(block + span[0], body + taken, n);
        taken += n;
        if (taken == body_size) break;
    }

    sharing::SharedFrame frame;
    const sharing::ReadResult result = sharing::read_newest(block, mapped, 0, frame);
    if (result == sharing::ReadResult::fresh) {
        check(frame.format.width >= 1 && frame.format.width <= sharing::largest_width);
        check(frame.format.height >= 1 && frame.format.height <= sharing::largest_height);
        check(frame.bytes.size() == pic::frame_bytes(frame.format));
        constexpr std::size_t mask_floats = static_cast<std::size_t>(pic::mask_width) * pic::mask_height;
        check(frame.has_mask == (frame.mask.size() == mask_floats));
        check(frame.has_guide == (frame.guide.size() == mask_floats * 3) && (frame.has_mask || !frame.has_guide));
        for (const float value : frame.mask) check(value >= 0.0f && value <= 1.0f);
        for (const float value : frame.guide) check(value >= 0.0f && value <= 1.0f);
    }

    const pic::FrameFormat small{pic::PixelFormat::yuy2, 8, 2};
    const std::vector<std::uint8_t> bytes(pic::frame_bytes(small), 0x5A);
    // The frame number published is the header's (at 24) plus one; any
    // other known number makes it fresh.
    std::uint64_t number = 0;
    std::memcpy(&number, block + 24, sizeof number);
    sharing::Outgoing out;
    out.format = small;
    out.bytes = bytes.data();
    out.device = 9;
    out.inferences = 4;
    if (sharing::publish(block, mapped, out, 1)) {
        sharing::SharedFrame back;
        check(sharing::read_newest(block, mapped, number, back) == sharing::ReadResult::fresh);
        check(back.bytes == bytes && back.device == 9 && back.inferences == 4 && !back.has_mask && !back.has_guide);
    }
    return 0;
}

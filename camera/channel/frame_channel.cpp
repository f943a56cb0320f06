#include "frame_channel.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "block_fields.h"

namespace zelcam_camera::channel {
namespace {

using namespace sharing::fields;
using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;

constexpr std::uint32_t magic = 0x4843435Au; // "ZCCH" in memory
constexpr std::uint32_t no_slot = 0xFFFFFFFFu;
constexpr std::uint32_t slot_count = 2;

// The header: magic, version, block bytes (u32 each); the source's request:
// its sequence, serial, streaming, pixel layout, width, height (u32 each);
// the agent's blur level (u32); the source's heartbeat (u64); the agent's
// newest slot (u32) and the number of its newest frame (u64).
constexpr std::size_t header_bytes = 64;
constexpr std::size_t at_magic = 0, at_version = 4, at_block_bytes = 8, at_request_sequence = 12, at_serial = 16,
                      at_streaming = 20, at_request_pixel = 24, at_request_width = 28, at_request_height = 32,
                      at_level = 36, at_heartbeat = 40, at_newest = 48, at_number = 56;

// A slot's header: sequence, pixel layout, width, height, frame bytes (u32
// each), then the frame number and its publication time (u64 each at 24 and
// 32). The frame follows.
constexpr std::size_t slot_header_bytes = 64;
constexpr std::size_t at_sequence = 0, at_pixel = 4, at_width = 8, at_height = 12, at_frame_bytes = 16,
                      at_frame_number = 24, at_published = 32;
constexpr std::size_t slot_bytes = slot_header_bytes + frame_capacity;
constexpr std::size_t whole_bytes = header_bytes + slot_count * slot_bytes;
static_assert(whole_bytes <= 0xFFFFFFFFu && slot_bytes % 8 == 0 && at_heartbeat % 8 == 0);

bool usable(const std::uint8_t* block, std::size_t size) {
    return block != nullptr && size >= whole_bytes && reinterpret_cast<std::uintptr_t>(block) % 8 == 0;
}

bool header_is_ours(const std::uint8_t* block) {
    return load_acquire(block + at_magic) == magic && get32(block + at_version) == layout_version &&
           get32(block + at_block_bytes) == whole_bytes;
}

bool ours(const std::uint8_t* block, std::size_t size) { return usable(block, size) && header_is_ours(block); }

std::uint8_t* slot_at(std::uint8_t* block, std::uint32_t index) { return block + header_bytes + index * slot_bytes; }
const std::uint8_t* slot_at(const std::uint8_t* block, std::uint32_t index) {
    return block + header_bytes + index * slot_bytes;
}

// The slot a writer fills: the one not named newest.
std::uint32_t target_slot(const std::uint8_t* block) { return load_acquire(block + at_newest) == 0 ? 1 : 0; }

bool fits(std::uint32_t pixel, std::uint32_t width, std::uint32_t height) {
    return pixel <= static_cast<std::uint32_t>(PixelFormat::rgb32) && width >= 1 && width <= largest_width &&
           height >= 1 && height <= largest_height;
}

bool fits(const FrameFormat& format) {
    return format.width >= 1 && format.height >= 1 && static_cast<int>(format.pixel) >= 0 &&
           fits(static_cast<std::uint32_t>(format.pixel), static_cast<std::uint32_t>(format.width),
                static_cast<std::uint32_t>(format.height));
}

} // namespace

std::size_t channel_bytes() { return whole_bytes; }

void format_channel(std::uint8_t* block, std::size_t size) {
    if (!usable(block, size) || header_is_ours(block)) return;
    store_release(block + at_magic, 0);
    store_release(block + at_newest, no_slot);
    for (std::uint32_t index = 0; index < slot_count; ++index) {
        std::uint8_t* sequence = slot_at(block, index) + at_sequence;
        const std::uint32_t was = load_acquire(sequence);
        store_release(sequence, was % 2 == 0 ? was + 2 : was + 1);
    }
    const std::uint32_t request = writing_sequence(load_acquire(block + at_request_sequence));
    store_release(block + at_request_sequence, request);
    std::atomic_thread_fence(std::memory_order_release);
    for (const std::size_t at : {at_serial, at_streaming, at_request_pixel, at_request_width, at_request_height, at_level})
        put32(block + at, 0);
    store_release64(block + at_heartbeat, 0);
    put64(block + at_number, 0);
    store_release(block + at_request_sequence, request + 1);
    put32(block + at_version, layout_version);
    put32(block + at_block_bytes, static_cast<std::uint32_t>(whole_bytes));
    store_release(block + at_magic, magic);
}

bool post_request(std::uint8_t* block, std::size_t size, bool streaming, const FrameFormat& format,
                  std::uint64_t now_ms) {
    if (!ours(block, size) || !fits(format)) return false;
    const std::uint32_t writing = writing_sequence(load_acquire(block + at_request_sequence));
    store_release(block + at_request_sequence, writing);
    std::atomic_thread_fence(std::memory_order_release);
    put32(block + at_serial, get32(block + at_serial) + 1);
    put32(block + at_streaming, streaming ? 1 : 0);
    put32(block + at_request_pixel, static_cast<std::uint32_t>(format.pixel));
    put32(block + at_request_width, static_cast<std::uint32_t>(format.width));
    put32(block + at_request_height, static_cast<std::uint32_t>(format.height));
    store_release64(block + at_heartbeat, now_ms);
    store_release(block + at_request_sequence, writing + 1);
    return true;
}

void beat(std::uint8_t* block, std::size_t size, std::uint64_t now_ms) {
    if (ours(block, size)) store_release64(block + at_heartbeat, now_ms);
}

bool read_request(const std::uint8_t* block, std::size_t size, Request& out) {
    if (!ours(block, size)) return false;
    const std::uint32_t before = load_acquire(block + at_request_sequence);
    if (before % 2 != 0) return false;
    // Every value is taken from this copy, checked once and used as checked.
    std::uint8_t header[header_bytes];
    std::memcpy(header, block, sizeof header);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (load_acquire(block + at_request_sequence) != before) return false;
    const std::uint32_t streaming = get32(header + at_streaming);
    const std::uint32_t pixel = get32(header + at_request_pixel);
    const std::uint32_t width = get32(header + at_request_width);
    const std::uint32_t height = get32(header + at_request_height);
    if (streaming > 1 || !fits(pixel, width, height)) return false;
    out.serial = get32(header + at_serial);
    out.streaming = streaming != 0;
    out.format = {static_cast<PixelFormat>(pixel), static_cast<int>(width), static_cast<int>(height)};
    out.heartbeat_ms = load_acquire64(block + at_heartbeat);
    return true;
}

void write_level(std::uint8_t* block, std::size_t size, int level) {
    if (ours(block, size)) store_release(block + at_level, static_cast<std::uint32_t>(std::clamp(level, 0, 10)));
}

int read_level(const std::uint8_t* block, std::size_t size) {
    if (!ours(block, size)) return 0;
    return static_cast<int>(std::min<std::uint32_t>(load_acquire(block + at_level), 10));
}

std::uint8_t* begin_frame(std::uint8_t* block, std::size_t size, const FrameFormat& format) {
    if (!ours(block, size) || !fits(format)) return nullptr;
    std::uint8_t* slot = slot_at(block, target_slot(block));
    store_release(slot + at_sequence, writing_sequence(load_acquire(slot + at_sequence)));
    std::atomic_thread_fence(std::memory_order_release);
    put32(slot + at_pixel, static_cast<std::uint32_t>(format.pixel));
    put32(slot + at_width, static_cast<std::uint32_t>(format.width));
    put32(slot + at_height, static_cast<std::uint32_t>(format.height));
    put32(slot + at_frame_bytes, static_cast<std::uint32_t>(zelcam::picture::frame_bytes(format)));
    return slot + slot_header_bytes;
}

void end_frame(std::uint8_t* block, std::size_t size, std::uint64_t now_ms, bool publish) {
    if (!ours(block, size)) return;
    const std::uint32_t target = target_slot(block);
    std::uint8_t* slot = slot_at(block, target);
    const std::uint32_t writing = load_acquire(slot + at_sequence);
    if (writing % 2 == 0) return; // no begin_frame before
    if (!publish) {
        put32(slot + at_frame_bytes, 0); // never the size of a frame
        store_release(slot + at_sequence, writing + 1);
        return;
    }
    const std::uint64_t number = get64(block + at_number) + 1;
    put64(slot + at_frame_number, number);
    put64(slot + at_published, now_ms);
    store_release(slot + at_sequence, writing + 1);
    put64(block + at_number, number);
    store_release(block + at_newest, target);
}

bool publish_frame(std::uint8_t* block, std::size_t size, const FrameFormat& format, const std::uint8_t* bytes,
                   std::uint64_t now_ms) {
    if (bytes == nullptr) return false;
    std::uint8_t* to = begin_frame(block, size, format);
    if (to == nullptr) return false;
    std::memcpy(to, bytes, zelcam::picture::frame_bytes(format));
    end_frame(block, size, now_ms, true);
    return true;
}

ReadResult read_frame(const std::uint8_t* block, std::size_t size, const FrameFormat& format, std::uint64_t now_ms,
                      std::uint64_t max_age_ms, std::uint8_t* out, std::uint64_t* number) {
    if (!ours(block, size) || out == nullptr) return ReadResult::invalid;
    const std::uint32_t newest = load_acquire(block + at_newest);
    if (newest == no_slot) return ReadResult::none;
    if (newest >= slot_count) return ReadResult::invalid;
    const std::uint8_t* slot = slot_at(block, newest);

    const std::uint32_t before = load_acquire(slot + at_sequence);
    if (before % 2 != 0) return ReadResult::torn;
    std::uint8_t header[slot_header_bytes];
    std::memcpy(header, slot, sizeof header);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (load_acquire(slot + at_sequence) != before) return ReadResult::torn;

    const std::uint32_t pixel = get32(header + at_pixel);
    const std::uint32_t width = get32(header + at_width);
    const std::uint32_t height = get32(header + at_height);
    const std::uint32_t length = get32(header + at_frame_bytes);
    if (!fits(pixel, width, height)) return ReadResult::invalid;
    const FrameFormat held{static_cast<PixelFormat>(pixel), static_cast<int>(width), static_cast<int>(height)};
    if (length != zelcam::picture::frame_bytes(held) || length > frame_capacity) return ReadResult::invalid;
    if (held.pixel != format.pixel || held.width != format.width || held.height != format.height) {
        return ReadResult::none;
    }
    const std::uint64_t published = get64(header + at_published);
    // Within max_age_ms either way: `now_ms` may have been read just before
    // the agent published (the same clock, read a moment apart).
    if (published > now_ms ? published - now_ms > max_age_ms : now_ms - published > max_age_ms) {
        return ReadResult::none;
    }

    std::memcpy(out, slot + slot_header_bytes, length);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (load_acquire(slot + at_sequence) != before) return ReadResult::torn;
    if (number != nullptr) *number = get64(header + at_frame_number);
    return ReadResult::fresh;
}

} // namespace zelcam_camera::channel

#include "frame_block.h"

#include <atomic>
#include <cstring>

#include "block_fields.h"
#include "live_frame.h"

namespace zelcam_camera::sharing {
namespace {

using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;
using namespace fields;

constexpr std::uint32_t magic = 0x4C43435Au; // "ZCCL" in memory
constexpr std::uint32_t no_slot = 0xFFFFFFFFu;
constexpr std::uint32_t slot_count = 2;

// The header: magic, version, header bytes, slot bytes, slot count, newest
// slot (u32 each), then the number of the newest frame (u64).
constexpr std::size_t header_bytes = 64;
constexpr std::size_t at_magic = 0, at_version = 4, at_header_bytes = 8, at_slot_bytes = 12, at_slot_count = 16,
                      at_newest = 20, at_number = 24;

// A slot's header: sequence, pixel layout, width, height, frame bytes, has
// mask (u32 each), then device key, frame number, publication time and
// inference count (u64), then has guide (u32). The mask, the guide and the
// frame follow it.
constexpr std::size_t slot_header_bytes = 64;
constexpr std::size_t at_sequence = 0, at_pixel = 4, at_width = 8, at_height = 12, at_frame_bytes = 16,
                      at_has_mask = 20, at_device = 24, at_frame_number = 32, at_published = 40,
                      at_inferences = 48, at_has_guide = 56;

constexpr std::size_t mask_floats = std::size_t{zelcam::picture::mask_width} * zelcam::picture::mask_height;
constexpr std::size_t mask_bytes = mask_floats * sizeof(float);
constexpr std::size_t guide_floats = mask_floats * 3;
constexpr std::size_t guide_bytes = guide_floats * sizeof(float);
// The mask and guide keep their room even when a frame has none, so these offsets are constants
// and the has-mask and has-guide fields alone tell whether the bytes there mean anything.
constexpr std::size_t at_mask = slot_header_bytes, at_guide = at_mask + mask_bytes, at_frame = at_guide + guide_bytes;
// The slot size is stored in a 32-bit header field, hence the limit asserted below. Multiples of 8
// keep the second slot's sequence and 64-bit fields as aligned as the first's.
constexpr std::size_t slot_bytes = at_frame + frame_capacity;
constexpr std::size_t whole_bytes = header_bytes + slot_count * slot_bytes;
static_assert(slot_bytes <= 0xFFFFFFFFu && at_frame % 8 == 0 && slot_bytes % 8 == 0);

// A block larger than needed is accepted; the surplus is left untouched.
bool usable(const std::uint8_t* block, std::size_t size) {
    return block != nullptr && size >= whole_bytes && reinterpret_cast<std::uintptr_t>(block) % 8 == 0;
}

// A block with other sizes or another version is refused as a whole, because the offsets used here
// would point at the wrong bytes in it.
bool header_is_ours(const std::uint8_t* block) {
    return get32(block + at_magic) == magic && get32(block + at_version) == layout_version &&
           get32(block + at_header_bytes) == header_bytes && get32(block + at_slot_bytes) == slot_bytes &&
           get32(block + at_slot_count) == slot_count;
}

std::uint8_t* slot_at(std::uint8_t* block, std::uint32_t index) { return block + header_bytes + index * slot_bytes; }
const std::uint8_t* slot_at(const std::uint8_t* block, std::uint32_t index) {
    return block + header_bytes + index * slot_bytes;
}

// The pixel layout is range-checked as an integer before frame_bytes sees it, as an enum can hold
// a value that names no layout.
bool fits(const FrameFormat& format) {
    return format.width >= 1 && format.width <= largest_width && format.height >= 1 &&
           format.height <= largest_height && static_cast<int>(format.pixel) >= 0 &&
           static_cast<int>(format.pixel) <= static_cast<int>(PixelFormat::rgb32) &&
           zelcam::picture::frame_bytes(format) <= frame_capacity;
}

// The compositor takes masks and guides in [0, 1]; what another writer put
// there may be anything, NaN included.
void clamp_unit(std::vector<float>& values) {
    // The order of the comparisons matters: NaN fails the first one and becomes 0. So -0.2 gives
    // 0, 1.5 gives 1 and 0.4 stays.
    for (float& value : values) value = value >= 0.0f ? (value <= 1.0f ? value : 1.0f) : 0.0f;
}

} // namespace

std::size_t block_bytes() { return whole_bytes; }

// 64-bit FNV-1a over four bytes of each character, lowest first, whatever the width of wchar_t:
// 'A' feeds 0x41, 0, 0, 0. Different names can in principle share a key.
std::uint64_t device_key(const std::wstring& device) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const wchar_t c : device) {
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (static_cast<std::uint32_t>(c) >> shift) & 0xFFu;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

void format_block(std::uint8_t* block, std::size_t size) {
    if (!usable(block, size)) return;
    // Formatting a block again keeps its frame count, so later frames do not reuse a number that a
    // reader still holds as known and would take for the same frame.
    const std::uint64_t number = header_is_ours(block) ? get64(block + at_number) : 0;
    store_release(block + at_newest, no_slot);
    for (std::uint32_t index = 0; index < slot_count; ++index) {
        std::uint8_t* sequence = slot_at(block, index) + at_sequence;
        const std::uint32_t was = load_acquire(sequence);
        // The result is even and differs from before, so a reader in the middle of a copy sees a
        // change: 4 becomes 6, and 5, left by an unfinished write, also becomes 6.
        store_release(sequence, was % 2 == 0 ? was + 2 : was + 1);
    }
    put64(block + at_number, number);
    put32(block + at_header_bytes, header_bytes);
    put32(block + at_slot_bytes, slot_bytes);
    put32(block + at_slot_count, slot_count);
    put32(block + at_version, layout_version);
    // Stored last with release order: a reader that sees this store through its acquire load also
    // sees the fields written above.
    store_release(block + at_magic, magic);
}

bool publish(std::uint8_t* block, std::size_t size, const Outgoing& frame, std::uint64_t now_ms) {
    const FrameFormat& format = frame.format;
    if (!usable(block, size) || !header_is_ours(block) || !fits(format) || frame.bytes == nullptr) return false;
    const bool has_guide = frame.mask != nullptr && frame.guide != nullptr;
    const std::uint32_t newest = load_acquire(block + at_newest);
    const std::uint32_t target = newest == 0 ? 1 : 0;
    std::uint8_t* slot = slot_at(block, target);
    const std::uint32_t writing = writing_sequence(load_acquire(slot + at_sequence));
    store_release(slot + at_sequence, writing);
    std::atomic_thread_fence(std::memory_order_release);

    const std::size_t length = zelcam::picture::frame_bytes(format);
    const std::uint64_t number = get64(block + at_number) + 1;
    put32(slot + at_pixel, static_cast<std::uint32_t>(format.pixel));
    put32(slot + at_width, static_cast<std::uint32_t>(format.width));
    put32(slot + at_height, static_cast<std::uint32_t>(format.height));
    put32(slot + at_frame_bytes, static_cast<std::uint32_t>(length));
    put32(slot + at_has_mask, frame.mask != nullptr ? 1 : 0);
    put64(slot + at_device, frame.device);
    put64(slot + at_frame_number, number);
    put64(slot + at_published, now_ms);
    put64(slot + at_inferences, frame.inferences);
    put32(slot + at_has_guide, has_guide ? 1 : 0);
    if (frame.mask != nullptr) std::memcpy(slot + at_mask, frame.mask, mask_bytes);
    if (has_guide) std::memcpy(slot + at_guide, frame.guide, guide_bytes);
    std::memcpy(slot + at_frame, frame.bytes, length);

    store_release(slot + at_sequence, writing + 1);
    put64(block + at_number, number);
    store_release(block + at_newest, target);
    return true;
}

ReadResult read_newest(const std::uint8_t* block, std::size_t size, std::uint64_t known_number, SharedFrame& out) {
    if (!usable(block, size)) return ReadResult::invalid;
    if (load_acquire(block + at_magic) != magic || !header_is_ours(block)) return ReadResult::invalid;
    const std::uint32_t newest = load_acquire(block + at_newest);
    // Formatted but nothing published since: there is no new frame, which is not an error.
    if (newest == no_slot) return ReadResult::same;
    if (newest >= slot_count) return ReadResult::invalid;
    const std::uint8_t* slot = slot_at(block, newest);

    const std::uint32_t before = load_acquire(slot + at_sequence);
    // The writer has come round to this slot since the newest index was read. There is no retry
    // here; the caller decides when to ask again.
    if (before % 2 != 0) return ReadResult::torn;
    // Every value is taken from this copy, checked once and used as checked,
    // however the block changes meanwhile.
    std::uint8_t header[slot_header_bytes];
    std::memcpy(header, slot, sizeof header);
    // Keeps the copy above from being read after the second look at the sequence, which would make
    // the comparison prove nothing.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (load_acquire(slot + at_sequence) != before) return ReadResult::torn;

    const std::uint32_t pixel = get32(header + at_pixel);
    const std::uint32_t width = get32(header + at_width);
    const std::uint32_t height = get32(header + at_height);
    const std::uint32_t length = get32(header + at_frame_bytes);
    const std::uint32_t has_mask = get32(header + at_has_mask);
    const std::uint32_t has_guide = get32(header + at_has_guide);
    // The limits are checked while the values are still unsigned, before the casts to int and the
    // size calculation, so a huge stored width cannot turn negative.
    if (pixel > static_cast<std::uint32_t>(PixelFormat::rgb32) || width < 1 || width > largest_width || height < 1 ||
        height > largest_height || has_mask > 1 || has_guide > has_mask) {
        return ReadResult::invalid;
    }
    const FrameFormat format{static_cast<PixelFormat>(pixel), static_cast<int>(width), static_cast<int>(height)};
    if (length != zelcam::picture::frame_bytes(format) || length > frame_capacity) return ReadResult::invalid;
    const std::uint64_t number = get64(header + at_frame_number);
    // Decided from the header copy alone, so polling for an unchanged frame costs no copy of the
    // picture.
    if (number == known_number) return ReadResult::same;

    // An absent mask or guide empties its vector, so nothing from an earlier frame remains.
    out.mask.resize(has_mask != 0 ? mask_floats : 0);
    if (has_mask != 0) std::memcpy(out.mask.data(), slot + at_mask, mask_bytes);
    out.guide.resize(has_guide != 0 ? guide_floats : 0);
    if (has_guide != 0) std::memcpy(out.guide.data(), slot + at_guide, guide_bytes);
    out.bytes.resize(length);
    std::memcpy(out.bytes.data(), slot + at_frame, length);
    std::atomic_thread_fence(std::memory_order_acquire);
    // On torn here the vectors in `out` already hold the mixed copy while its format and number
    // are still the earlier ones, so the caller must not use `out` as a frame.
    if (load_acquire(slot + at_sequence) != before) return ReadResult::torn;

    clamp_unit(out.mask);
    clamp_unit(out.guide);
    out.format = format;
    // The device key, time and inference count are passed on as stored, with no range check.
    out.device = get64(header + at_device);
    out.number = number;
    out.published_ms = get64(header + at_published);
    out.inferences = get64(header + at_inferences);
    out.has_mask = has_mask != 0;
    out.has_guide = has_guide != 0;
    return ReadResult::fresh;
}

} // namespace zelcam_camera::sharing

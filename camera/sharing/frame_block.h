// The block of memory through which the camera instances of one logon
// session share one live source: the instance that owns the webcam writes
// each webcam frame, as the webcam sent it, with the newest person mask;
// every other instance reads the newest one and composes its own frames
// from it. Plain C++ over bytes, no <windows.h>: the same layout for 32- and
// 64-bit libraries (fixed offsets, little-endian, no padding rules).
//
// The block: a header, then two slots, each a slot header (with the window
// of the frame the mask covers), the mask, the model input the mask was made
// from (its guide) and the frame. The writer fills the slot not named newest and then names it
// newest; each slot carries a sequence number, odd while it is written, so
// that a reader that copied a slot while it was rewritten knows it and drops
// the copy. Anyone may write anything into the block: a reader checks every
// size and value from its own copy before it uses one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame_format.h"
#include "image.h"

namespace zelcam_camera::sharing {

// Raised whenever the layout or the meaning of a field changes. It is part
// of the block's and the owner lock's names as well, so that libraries of
// different versions never meet in one block.
constexpr std::uint32_t layout_version = 3;

// The largest frame a slot holds: 1920 x 1080 at 4 bytes a pixel.
constexpr int largest_width = 1920;
constexpr int largest_height = 1080;
constexpr std::size_t frame_capacity = std::size_t{largest_width} * largest_height * 4;

// Bytes of the whole block: about 17.5 MB, two 1080p RGB32 frames, two masks
// and their guides.
std::size_t block_bytes();

// Identifies the device a frame came from (a hash of its moniker's display
// name as the settings store it): a reader uses only frames of the device
// its own settings select.
std::uint64_t device_key(const std::wstring& device);

// Makes `block` (at least block_bytes(), aligned to 8) a block with no frame
// yet, keeping its slots' sequence numbers moving forward so that a reader
// in the middle of a copy notices. For the owner when it takes over.
void format_block(std::uint8_t* block, std::size_t size);

// What one slot carries.
struct SharedFrame {
    zelcam::picture::FrameFormat format;
    std::uint64_t device = 0;       // device_key of its device
    std::uint64_t number = 0;       // counts up by one per frame published
    std::uint64_t published_ms = 0; // the writer's clock (milliseconds since the system started)
    std::uint64_t inferences = 0;   // the model runs of the writer's instance up to this frame
    bool has_mask = false;
    std::vector<float> mask;          // zelcam::picture::mask_width * mask_height when has_mask
    // The model input the mask was made from (LiveCompositor::model_input's
    // floats, of the whole frame), when has_guide: the mask is often a frame
    // or two older than the frame, and the guide fits it to its own frame.
    bool has_guide = false;
    std::vector<float> guide;         // mask_width * mask_height * 3 when has_guide
    // The window of the frame the mask and guide cover, in its pixels
    // (person_window.h): the whole frame, or the part around the people.
    zelcam::picture::Window window;
    std::vector<std::uint8_t> bytes;  // frame_bytes(format)
};

// A frame as its writer hands it over; the buffers stay the caller's.
struct Outgoing {
    zelcam::picture::FrameFormat format;
    const std::uint8_t* bytes = nullptr; // frame_bytes(format)
    const float* mask = nullptr;         // null: no mask yet
    const float* guide = nullptr;        // the mask's model input; null: none (ignored without a mask)
    zelcam::picture::Window window;      // what the mask covers, in frame pixels; empty: the whole frame
    std::uint64_t device = 0;
    std::uint64_t inferences = 0;
};

// Writes a frame into the slot not named newest and names it newest. The
// frame's bytes must fit frame_capacity. False, and nothing written, when
// the block is smaller than block_bytes(), its header is not this version's
// or the frame does not fit.
bool publish(std::uint8_t* block, std::size_t size, const Outgoing& frame, std::uint64_t now_ms);

enum class ReadResult {
    fresh,   // `out` holds a frame newer than the one asked past
    same,    // no frame newer than that (or none yet)
    torn,    // the slot was rewritten during the copy: read again later
    invalid, // the block is not this version's, or its values do not fit it
};

// Copies the newest frame into `out` (its buffers reused) when its number is
// not `known_number`. Never reads outside [block, block + size), whatever
// the block holds; `out` holds a whole frame only when the answer is fresh.
ReadResult read_newest(const std::uint8_t* block, std::size_t size, std::uint64_t known_number, SharedFrame& out);

} // namespace zelcam_camera::sharing

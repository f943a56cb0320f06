// The block of memory through which the agent (zelcam-agent.exe, in the
// user's session) hands finished frames to the camera's Media Foundation
// source (inside Frame Server, session 0). Plain C++ over bytes, no
// <windows.h>: fixed offsets, little-endian, the same for every build.
//
// The source makes the block and writes the request in its header (whether
// it streams, in which format, and a heartbeat while it does); the agent
// writes the blur level of the user's settings and the frames. Two slots:
// the agent fills the slot not named newest and then names it newest. The
// request and each slot carry a sequence number, odd while they are written,
// so that a reader whose copy was made while they changed knows it and
// drops the copy. Anyone who can open the block may write anything into
// it: a reader checks every value from its own copy, and nothing outside
// [block, block + size) is ever read or written, whatever the block holds.
//
// Times are milliseconds of one clock both processes read (GetTickCount64:
// machine-wide, the same in every session).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_format.h"

namespace zelcam_camera::channel {

// Raised whenever the layout or the meaning of a field changes; it is part
// of the channel's names too (channel_objects_win.h).
constexpr std::uint32_t layout_version = 1;

// The largest frame a slot holds: 1920 x 1080 at 4 bytes a pixel.
constexpr int largest_width = 1920;
constexpr int largest_height = 1080;
constexpr std::size_t frame_capacity = std::size_t{largest_width} * largest_height * 4;

// Bytes of the whole block: about 16.6 MB, two 1080p RGB32 frames.
std::size_t channel_bytes();

// What the source asks for.
struct Request {
    std::uint32_t serial = 0;            // counts up with every request posted
    bool streaming = false;
    zelcam::picture::FrameFormat format; // the frames it wants while streaming
    std::uint64_t heartbeat_ms = 0;      // the last time the source looked at the block
};

// For the source. Makes `block` (at least channel_bytes(), aligned to 8) a
// channel with no frame and no request, unless it is one of this version
// already (another source's, whose frames and request stay). Slot sequence
// numbers keep moving forward, so that a writer's or reader's copy in
// progress is noticed.
void format_channel(std::uint8_t* block, std::size_t size);

// For the source: posts a request (serial counted up, heartbeat `now_ms`).
// False, nothing written, when the block is not this version's channel or
// `format` does not fit a slot.
bool post_request(std::uint8_t* block, std::size_t size, bool streaming, const zelcam::picture::FrameFormat& format,
                  std::uint64_t now_ms);

// For the source, while it streams: the heartbeat the agent watches.
void beat(std::uint8_t* block, std::size_t size, std::uint64_t now_ms);

// For the agent: the request as the source posted it. False when the block
// is not this version's channel, the request is being rewritten or what it
// holds does not fit (then `out` may hold anything).
bool read_request(const std::uint8_t* block, std::size_t size, Request& out);

// For the agent: the blur level (clamped to 0..10) the source shows while it
// has no frame.
void write_level(std::uint8_t* block, std::size_t size, int level);
// For the source: the level the agent wrote, clamped to 0..10; 0 when the
// block is not this version's channel or no agent ever wrote one.
int read_level(const std::uint8_t* block, std::size_t size);

// For the agent: one frame, written in two steps so that it can be made
// straight into the block. begin_frame opens the slot not named newest for
// `format` and returns where its frame_bytes(format) bytes go; null when the
// block is not this version's channel or the format does not fit (nothing
// written then). end_frame closes that slot and, when `publish`, names it
// newest, published at `now_ms`; with `publish` false the slot is left as
// no reader takes it (for a frame that could not be made).
std::uint8_t* begin_frame(std::uint8_t* block, std::size_t size, const zelcam::picture::FrameFormat& format);
void end_frame(std::uint8_t* block, std::size_t size, std::uint64_t now_ms, bool publish);

// begin_frame, a copy of frame_bytes(format) bytes from `bytes`, end_frame.
bool publish_frame(std::uint8_t* block, std::size_t size, const zelcam::picture::FrameFormat& format,
                   const std::uint8_t* bytes, std::uint64_t now_ms);

enum class ReadResult {
    fresh,   // `out` holds the newest frame, of the format asked for and not too old
    none,    // no frame yet, or the newest is too old or of another format
    torn,    // the slot was rewritten during the copy: read again later
    invalid, // the block is not this version's, or its values do not fit it
};

// For the source: copies the newest frame into `out` (frame_bytes(format)
// bytes) when it is of exactly `format` and was published at most
// `max_age_ms` before `now_ms` (or as far after it, as `now_ms` may be read
// a moment before the agent publishes). `out` holds a whole frame
// only when the answer is fresh; `number`, when not null, gets its frame
// number then.
ReadResult read_frame(const std::uint8_t* block, std::size_t size, const zelcam::picture::FrameFormat& format,
                      std::uint64_t now_ms, std::uint64_t max_age_ms, std::uint8_t* out,
                      std::uint64_t* number = nullptr);

} // namespace zelcam_camera::channel

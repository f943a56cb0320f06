// A small DirectShow sink: one filter with one input pin (IPin and
// IMemInputPin) that accepts any video type and records what arrives, so
// that a source can be tested in a real graph without the Sample Grabber,
// which Windows deprecates. It renders nothing.
#pragma once

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "com_ptr.h"

namespace camera_host {

// How the pin answers IMemInputPin::GetAllocator: with an allocator of its
// own (a memory allocator it created), or with VFW_E_NO_ALLOCATOR, so that
// the source must bring its own.
enum class SinkAllocator { own, none };

// One sample as it arrived.
struct SampleRecord {
    std::uint64_t arrival_us = 0;  // since the sink was made, by the performance counter
    REFERENCE_TIME start = 0;      // 100 ns units, when has_time
    REFERENCE_TIME stop = 0;
    bool has_time = false;
    bool has_stop = false;
    long length = 0;               // IMediaSample::GetActualDataLength
    std::uint64_t hash = 0;        // FNV-1a of the sample's bytes
    bool while_running = false;    // the filter was running when it arrived
    bool type_changed = false;     // the sample carried a new media type
};

// What the sink saw. Frames keep their metadata; the bytes of the newest one
// are kept whole.
struct SinkRecord {
    std::vector<SampleRecord> samples;
    std::vector<std::uint8_t> newest; // bytes of the newest sample
    bool allocator_notified = false;
    bool allocator_is_own = false;    // NotifyAllocator got the sink's own allocator
    long buffer_size = 0;             // cbBuffer of the allocator NotifyAllocator reported
};

class SinkFilter;

// Creates a sink with one reference, owned by the caller. `keep_frames`:
// every sample's bytes are kept (SinkFilter::frames), for tests that look
// at more than the newest.
ComPtr<IBaseFilter> make_sink(SinkAllocator allocator, bool keep_frames = false);

// The sink behind a filter that make_sink returned.
SinkFilter& sink_of(IBaseFilter* filter);

class SinkFilter {
public:
    virtual ~SinkFilter() = default;
    // A copy of the record so far.
    virtual SinkRecord record() = 0;
    // The samples so far without the newest one's bytes: cheap enough to
    // poll while the source streams.
    virtual std::vector<SampleRecord> samples() = 0;
    // The samples since the last take or clear, forgotten here in the same
    // step, so that a host watching a long stream keeps no growing record.
    virtual std::vector<SampleRecord> take_samples() = 0;
    // Every sample's bytes, in order, when made with keep_frames.
    virtual std::vector<std::vector<std::uint8_t>> frames() = 0;
    // Forgets the samples and frames so far (the allocator facts stay).
    virtual void clear() = 0;
    // Waits until at least `count` samples arrived since the last clear;
    // false after `timeout`.
    virtual bool wait_for_samples(std::size_t count, std::chrono::milliseconds timeout) = 0;
    // The media type of the connection; false when not connected.
    virtual bool connection_type(AM_MEDIA_TYPE& out) = 0;
    // Microseconds since the sink was made, by the same clock as arrival_us.
    virtual std::uint64_t now_us() const = 0;
    // From now on the pin refuses types wider than `widest` pixels, as a
    // renderer that cannot take every size would (0: any width).
    virtual void refuse_wider_than(long widest) = 0;
};

} // namespace camera_host

#include "stream_worker.h"

#include "channel_reader_win.h"
#include "fallback_picture.h"
#include "frame_copy.h"
#include "mf_media_types.h"
#include "module_handle.h"
#include "unique_handle.h"

#include <mfapi.h>
#include <mfidl.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace zelcam_camera::mediafoundation {

using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;

namespace {

// The longest single wait of the thread while nothing happens; a stop or a
// request ends it at once.
constexpr DWORD idle_wait_ms = 1000;

// The samples of the pool: made at the start, and at most.
constexpr DWORD pool_samples = 4;
constexpr DWORD max_pool_samples = 8;

DWORD wait_ms(MFTIME from, MFTIME to) {
    const MFTIME ticks = to - from;
    if (ticks <= 0) return 0;
    const MFTIME ms = (ticks + 9999) / 10000;
    return ms > idle_wait_ms ? idle_wait_ms : static_cast<DWORD>(ms);
}

// A system 2-D buffer's rows, locked for writing while this lives.
class LockedRows {
public:
    explicit LockedRows(IMFMediaBuffer* buffer) {
        if (auto two_d = ComPtr<IMFMediaBuffer>::share(buffer).query<IMF2DBuffer2>()) {
            BYTE* start = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(two_d->Lock2DSize(MF2DBuffer_LockFlags_Write, &top_, &pitch_, &start, &length))) {
                locked_ = std::move(two_d);
                start_ = start;
                length_ = length;
            }
        }
    }
    LockedRows(const LockedRows&) = delete;
    LockedRows& operator=(const LockedRows&) = delete;
    ~LockedRows() {
        if (locked_) locked_->Unlock2D();
    }

    // Whether `rows` rows of `row` bytes from the top row, `pitch` apart,
    // lie inside the buffer.
    bool holds(int rows, std::size_t row) const {
        if (!locked_ || rows <= 0) return false;
        const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(rows - 1) * pitch_;
        const BYTE* low = top_ + std::min<std::ptrdiff_t>(0, last);
        const BYTE* high = top_ + std::max<std::ptrdiff_t>(0, last) + static_cast<std::ptrdiff_t>(row);
        return low >= start_ && high <= start_ + length_;
    }
    BYTE* top() const { return top_; }
    LONG pitch() const { return pitch_; }

private:
    ComPtr<IMF2DBuffer2> locked_;
    BYTE* top_ = nullptr;
    LONG pitch_ = 0;
    BYTE* start_ = nullptr;
    DWORD length_ = 0;
};

} // namespace

struct StreamWorker::Run {
    FrameFormat format;
    ComPtr<IMFMediaEventQueue> events;
    UniqueHandle stop_event;    // manual-reset: the run ends
    UniqueHandle request_event; // auto-reset: a request was queued
    UniqueHandle thread;

    std::mutex gate; // guards what follows
    std::deque<ComPtr<IUnknown>> pending;
    bool stopping = false;

    void deliver();
    bool wait_for_request();
    bool wait_until(MFTIME due);
    ComPtr<IMFVideoSampleAllocatorEx> provided;  // the host's, or empty
    ComPtr<IMFVideoSampleAllocatorEx> allocator; // in use; empty when none could be made
    bool own_allocator = false;
    void make_allocator();
    ComPtr<IMFSample> new_sample(bool from_pool);
    ComPtr<IMFSample> make_sample(channel::FrameChannelReader& reader, FallbackPicture& fallback,
                                  std::vector<std::uint8_t>& scratch);
    // Writes the newest frame (or the fallback picture) into `sample`'s
    // buffer; false when its buffer cannot be written as rows. May throw
    // std::bad_alloc.
    bool fill(IMFSample* sample, channel::FrameChannelReader& reader, FallbackPicture& fallback,
              std::vector<std::uint8_t>& scratch);
    bool queue(IMFSample* sample);
};

StreamWorker::~StreamWorker() { stop(); }

bool StreamWorker::start(const FrameFormat& format, ComPtr<IMFMediaEventQueue> events,
                         ComPtr<IMFVideoSampleAllocatorEx> provided) {
    if (running() || !events) return false;
    auto run = std::make_shared<Run>();
    run->format = format;
    run->events = std::move(events);
    run->provided = std::move(provided);
    run->stop_event = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    run->request_event = UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!run->stop_event.valid() || !run->request_event.valid()) return false;
    // The thread keeps its own share of the run, so that what it touches
    // lives as long as it does.
    run->thread = start_library_thread([run] { run->deliver(); });
    if (!run->thread.valid()) return false;
    run_ = std::move(run);
    return true;
}

bool StreamWorker::request(ComPtr<IUnknown> token) {
    if (!run_) return false;
    {
        std::lock_guard<std::mutex> lock(run_->gate);
        if (run_->stopping || run_->pending.size() >= max_pending) return false;
        run_->pending.push_back(std::move(token));
    }
    SetEvent(run_->request_event.get());
    return true;
}

void StreamWorker::stop() {
    if (!run_) return;
    const std::shared_ptr<Run> run = std::move(run_);
    std::deque<ComPtr<IUnknown>> dropped;
    {
        std::lock_guard<std::mutex> lock(run->gate);
        run->stopping = true;
        dropped.swap(run->pending);
    }
    SetEvent(run->stop_event.get());
    WaitForSingleObject(run->thread.get(), stop_wait_ms);
}

bool StreamWorker::Run::wait_for_request() {
    const HANDLE handles[] = {stop_event.get(), request_event.get()};
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(gate);
            if (stopping) return false;
            if (!pending.empty()) return true;
        }
        if (WaitForMultipleObjects(2, handles, FALSE, idle_wait_ms) == WAIT_OBJECT_0) return false;
    }
}

bool StreamWorker::Run::wait_until(MFTIME due) {
    for (MFTIME now = MFGetSystemTime(); now < due; now = MFGetSystemTime())
        if (WaitForSingleObject(stop_event.get(), wait_ms(now, due)) != WAIT_TIMEOUT) return false;
    return true;
}

void StreamWorker::Run::deliver() {
    make_allocator();
    channel::FrameChannelReader reader(format);
    reader.start();
    FallbackPicture fallback;
    std::vector<std::uint8_t> scratch;
    MFTIME due = MFGetSystemTime();
    MFTIME last_time = 0;
    bool first = true;
    while (wait_for_request() && wait_until(due)) {
        ComPtr<IUnknown> token;
        {
            std::lock_guard<std::mutex> lock(gate);
            if (stopping || pending.empty()) break;
            token = std::move(pending.front());
            pending.pop_front();
        }
        ComPtr<IMFSample> sample = make_sample(reader, fallback, scratch);
        const MFTIME now = MFGetSystemTime();
        const MFTIME stamp = std::max(now, last_time + 1);
        if (!sample || FAILED(sample->SetSampleTime(stamp)) || FAILED(sample->SetSampleDuration(frame_duration)) ||
            (token && FAILED(sample->SetUnknown(MFSampleExtension_Token, token.get())))) {
            // Out of memory, most likely: the request waits for the next
            // frame's time rather than being lost.
            std::lock_guard<std::mutex> lock(gate);
            pending.push_front(std::move(token));
            due = now + frame_duration;
            continue;
        }
        sample->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
        if (first) sample->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
        if (!queue(sample.get())) break;
        first = false;
        last_time = stamp;
        due = std::max(due + frame_duration, stamp + frame_duration / 2);
    }
    reader.stop();
    // Samples still held by the client keep their memory until they come
    // back. The host's allocator is the host's to end.
    if (allocator && own_allocator) allocator->UninitializeSampleAllocator();
}

void StreamWorker::Run::make_allocator() {
    // A pool of samples whose memory is used again, frame after frame: a new
    // buffer of a 1080p frame costs more to fault in than to fill. The
    // host's allocator (Frame Server's gives memory that a client in an
    // AppContainer can map, so it need not copy) when it takes our type.
    ComPtr<IMFAttributes> attributes;
    const ComPtr<IMFMediaType> type = make_media_type(format);
    if (!type || FAILED(MFCreateAttributes(attributes.put(), 1))) return;
    if (provided &&
        SUCCEEDED(provided->InitializeSampleAllocatorEx(pool_samples, max_pool_samples, attributes.get(), type.get()))) {
        allocator = provided;
        return;
    }
    ComPtr<IMFVideoSampleAllocatorEx> made;
    if (FAILED(MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, made.put_void())) ||
        FAILED(made->InitializeSampleAllocatorEx(pool_samples, max_pool_samples, attributes.get(), type.get())))
        return;
    allocator = std::move(made);
    own_allocator = true;
}

ComPtr<IMFSample> StreamWorker::Run::new_sample(bool from_pool) {
    ComPtr<IMFSample> sample;
    // A sample of the pool comes back with what its last use set.
    if (from_pool && allocator && SUCCEEDED(allocator->AllocateSample(sample.put()))) {
        sample->DeleteItem(MFSampleExtension_Token);
        sample->DeleteItem(MFSampleExtension_Discontinuity);
        return sample;
    }
    // Every sample of the pool is out (the client holds them) or there is
    // no pool: a sample of its own, freed when the client lets it go.
    ComPtr<IMFMediaBuffer> buffer;
    const GUID subtype = subtype_of(format.pixel);
    if (FAILED(MFCreate2DMediaBuffer(static_cast<DWORD>(format.width), static_cast<DWORD>(format.height),
                                     subtype.Data1, FALSE, buffer.put())) ||
        FAILED(MFCreateSample(sample.put())) || FAILED(sample->AddBuffer(buffer.get())))
        return {};
    return sample;
}

ComPtr<IMFSample> StreamWorker::Run::make_sample(channel::FrameChannelReader& reader, FallbackPicture& fallback,
                                                 std::vector<std::uint8_t>& scratch) {
    try {
        if (ComPtr<IMFSample> sample = new_sample(true); sample && fill(sample.get(), reader, fallback, scratch))
            return sample;
        if (allocator) {
            // A pool whose buffers cannot be written as rows (a host's of
            // another kind) is given up for the rest of the run.
            if (own_allocator) allocator->UninitializeSampleAllocator();
            allocator.reset();
        }
        ComPtr<IMFSample> own = new_sample(false);
        if (own && fill(own.get(), reader, fallback, scratch)) return own;
        return {};
    } catch (...) {
        return {};
    }
}

bool StreamWorker::Run::fill(IMFSample* sample, channel::FrameChannelReader& reader, FallbackPicture& fallback,
                             std::vector<std::uint8_t>& scratch) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, buffer.put()))) return false;
    const std::size_t bytes = zelcam::picture::frame_bytes(format);
    const std::size_t row = row_bytes(format);
    const int rows = buffer_rows(format);
    {
        const LockedRows locked(buffer.get());
        if (!locked.holds(rows, row)) return false;
        // A buffer whose rows follow one another in our own order takes the
        // channel's frame straight away: one copy of the frame in all.
        const bool direct = format.pixel != PixelFormat::rgb32 && locked.pitch() > 0 &&
                            static_cast<std::size_t>(locked.pitch()) == row;
        if (direct) {
            if (!reader.copy_newest(locked.top()))
                copy_frame_to_buffer(fallback.frame(format, reader.level()), format, locked.top(), locked.pitch());
        } else {
            scratch.resize(bytes);
            const std::uint8_t* frame =
                reader.copy_newest(scratch.data()) ? scratch.data() : fallback.frame(format, reader.level());
            copy_frame_to_buffer(frame, format, locked.top(), locked.pitch());
        }
    }
    return SUCCEEDED(buffer->SetCurrentLength(static_cast<DWORD>(bytes)));
}

bool StreamWorker::Run::queue(IMFSample* sample) {
    // Under the gate, so that stop() knows that no sample follows it.
    std::lock_guard<std::mutex> lock(gate);
    if (stopping) return false;
    return SUCCEEDED(events->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample));
}

} // namespace zelcam_camera::mediafoundation

#include "streaming.h"

#include "frame_source.h"
#include "media_types.h"

#include <objbase.h>

#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace zelcam_camera {

namespace {

// How far behind the stream may fall and still send every frame: a loaded
// machine can leave the thread unscheduled for a few hundred milliseconds.
constexpr REFERENCE_TIME catch_up_limit = 30 * frame_interval;

// Time as the stream sees it: the graph's clock, or without one
// QueryPerformanceCounter counted from the start, both in 100 ns units.
class StreamClock {
public:
    // `origin`: the performance counter when the stream was started.
    StreamClock(const StreamTarget& target, long long origin)
        : clock_(target.clock), start_(clock_ ? target.start : 0), origin_(origin) {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        frequency_ = value.QuadPart > 0 ? value.QuadPart : 1;
    }

    REFERENCE_TIME now() const {
        if (clock_) {
            REFERENCE_TIME time = 0;
            if (SUCCEEDED(clock_->GetTime(&time))) return time;
        }
        LARGE_INTEGER value;
        QueryPerformanceCounter(&value);
        const long long ticks = value.QuadPart - origin_;
        // Split to keep ticks * 10^7 from overflowing after long runs.
        return ticks / frequency_ * 10000000 + ticks % frequency_ * 10000000 / frequency_;
    }

    // The clock time at which frame `n` is due.
    REFERENCE_TIME due(long long n) const { return start_ + n * frame_interval; }

private:
    ComPtr<IReferenceClock> clock_;
    REFERENCE_TIME start_;
    long long origin_;
    long long frequency_ = 1;
};

// Initialises COM for this thread as the multithreaded apartment, as
// DirectShow's streaming threads are, and undoes it at the end.
class ThreadCom {
public:
    ThreadCom() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ThreadCom(const ThreadCom&) = delete;
    ThreadCom& operator=(const ThreadCom&) = delete;
    ~ThreadCom() {
        if (initialised_) CoUninitialize();
    }

private:
    bool initialised_;
};

} // namespace

Streamer::~Streamer() { stop(); }

bool Streamer::start(StreamTarget target) {
    if (running()) return false;
    stop_event_ = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_event_.valid()) return false;
    target_ = std::move(target);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    try {
        thread_ = std::thread([this, origin = now.QuadPart] { run(target_, origin); });
    } catch (const std::system_error&) {
        target_ = StreamTarget{};
        return false;
    }
    return true;
}

void Streamer::stop() {
    if (!running()) return;
    SetEvent(stop_event_.get());
    if (target_.allocator) target_.allocator->Decommit();
    thread_.join();
    target_ = StreamTarget{};
}

void Streamer::run(const StreamTarget& target, long long origin) {
    const ThreadCom com;
    std::unique_ptr<FrameSource> frames;
    try {
        frames = std::make_unique<FrameSource>(target.format);
    } catch (const std::exception&) {
        return;
    }
    const std::size_t bytes = zelcam::picture::frame_bytes(target.format);
    const StreamClock clock(target, origin);
    bool discontinuity = true;
    for (long long n = 0;; ++n) {
        // Wait until frame n is due. A stream that fell a little behind (the
        // thread was not scheduled for a while) catches up, so that the count
        // of frames matches the time; one that fell far behind (downstream
        // held every buffer) goes on with the frame due now rather than
        // sending a long burst of stale ones.
        for (;;) {
            const REFERENCE_TIME now = clock.now();
            const REFERENCE_TIME due = clock.due(n);
            if (now >= due + catch_up_limit) {
                n = (now - clock.due(0)) / frame_interval;
                discontinuity = true;
                continue;
            }
            if (now >= due) break;
            const auto wait = static_cast<DWORD>((due - now + 9999) / 10000);
            if (WaitForSingleObject(stop_event_.get(), wait) != WAIT_TIMEOUT) return;
        }
        if (WaitForSingleObject(stop_event_.get(), 0) != WAIT_TIMEOUT) return;

        // Blocks while downstream holds every buffer; stop() decommits the
        // allocator, which makes it fail at once.
        ComPtr<IMediaSample> sample;
        if (FAILED(target.allocator->GetBuffer(sample.put(), nullptr, nullptr, 0))) return;
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || data == nullptr ||
            static_cast<std::size_t>(sample->GetSize()) < bytes)
            return;
        frames->copy_newest(data);
        REFERENCE_TIME begin = n * frame_interval;
        REFERENCE_TIME end = begin + frame_interval;
        LONGLONG media_begin = n;
        LONGLONG media_end = n + 1;
        sample->SetActualDataLength(static_cast<long>(bytes));
        sample->SetTime(&begin, &end);
        sample->SetMediaTime(&media_begin, &media_end);
        sample->SetSyncPoint(TRUE);
        sample->SetPreroll(FALSE);
        sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
        discontinuity = false;
        if (WaitForSingleObject(stop_event_.get(), 0) != WAIT_TIMEOUT) return;
        if (FAILED(target.input->Receive(sample.get()))) return;
    }
}

} // namespace zelcam_camera

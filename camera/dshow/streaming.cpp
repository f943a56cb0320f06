#include "streaming.h"

#include "frame_source.h"
#include "media_types.h"
#include "module_handle.h"

#include <objbase.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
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

struct Streamer::Run {
    StreamTarget target;
    UniqueHandle stop_event;
    UniqueHandle thread;
    long long origin = 0; // the performance counter at start(), time 0 without a clock

    std::mutex gate; // guards what follows
    bool stopping = false;
    bool in_receive = false;

    // The thread's body: frames until stopped or downstream refuses one.
    void deliver();

    bool stop_asked() const { return WaitForSingleObject(stop_event.get(), 0) != WAIT_TIMEOUT; }

    // Whether the thread may hand a sample downstream: never once stop()
    // has begun, which then knows that no further Receive starts.
    bool enter_receive() {
        std::lock_guard<std::mutex> lock(gate);
        if (stopping) return false;
        in_receive = true;
        return true;
    }
    void leave_receive() {
        std::lock_guard<std::mutex> lock(gate);
        in_receive = false;
    }
};

Streamer::~Streamer() { stop_and_wait(); }

bool Streamer::start(StreamTarget target) {
    if (running()) return false;
    auto run = std::make_shared<Run>();
    run->stop_event = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!run->stop_event.valid()) return false;
    run->target = std::move(target);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    run->origin = now.QuadPart;
    // The thread keeps its own share of the run, so that what it touches
    // lives as long as it does, whatever becomes of this object.
    run->thread = start_library_thread([run] { run->deliver(); });
    if (!run->thread.valid()) return false;
    run_ = std::move(run);
    return true;
}

void Streamer::stop() {
    // Threads stopped earlier that have ended since are forgotten.
    leaving_.erase(std::remove_if(leaving_.begin(), leaving_.end(),
                                  [](const std::shared_ptr<Run>& run) {
                                      return WaitForSingleObject(run->thread.get(), 0) != WAIT_TIMEOUT;
                                  }),
                   leaving_.end());
    if (!run_) return;
    const std::shared_ptr<Run> run = std::move(run_);
    bool receiving = false;
    {
        std::lock_guard<std::mutex> lock(run->gate);
        run->stopping = true;
        receiving = run->in_receive;
    }
    SetEvent(run->stop_event.get());
    if (run->target.allocator) run->target.allocator->Decommit();
    // A graph being stopped pauses downstream before this filter, and a
    // paused renderer holds a Receive until it is stopped after us: waiting
    // for that thread here would hang the host's Stop for ever.
    if (receiving || WaitForSingleObject(run->thread.get(), stop_wait_ms) == WAIT_TIMEOUT) {
        try {
            leaving_.push_back(run);
        } catch (const std::bad_alloc&) {
            // Not waited for later: it still ends by itself.
        }
    }
}

void Streamer::stop_and_wait() {
    stop();
    const ULONGLONG end = GetTickCount64() + stop_wait_ms;
    for (const auto& run : leaving_) {
        const ULONGLONG now = GetTickCount64();
        WaitForSingleObject(run->thread.get(), now < end ? static_cast<DWORD>(end - now) : 0);
    }
    leaving_.clear();
}

void Streamer::Run::deliver() {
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
            if (WaitForSingleObject(stop_event.get(), wait) != WAIT_TIMEOUT) return;
        }
        if (stop_asked()) return;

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
        if (!enter_receive()) return;
        const HRESULT received = target.input->Receive(sample.get());
        leave_receive();
        if (FAILED(received) || stop_asked()) return;
    }
}

} // namespace zelcam_camera

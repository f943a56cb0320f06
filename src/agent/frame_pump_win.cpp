#include "frame_pump_win.h"

#include "channel_writer_win.h"
#include "frame_channel.h"
#include "producer_library_win.h"

namespace zelcam_agent {
namespace {

using zelcam::picture::FrameFormat;
namespace channel = zelcam_camera::channel;

constexpr int frames_per_second = 30;
// A source that has not looked at the channel for this long is gone.
constexpr ULONGLONG heartbeat_stale_ms = 2000;

bool same(const FrameFormat& a, const FrameFormat& b) {
    return a.pixel == b.pixel && a.width == b.width && a.height == b.height;
}

class Pump {
public:
    explicit Pump(DWORD session) : writer_(session) {}

    HANDLE wake_event() const { return writer_.wake_event(); }
    bool streaming() const { return static_cast<bool>(producer_); }
    ULONGLONG next_frame_ms() const { return next_frame_ms_; }

    // Looks at the request and does what it says; makes a frame when one is due.
    void step() {
        channel::Request request;
        const bool read = writer_.open() && channel::read_request(writer_.data(), writer_.size(), request);
        // A heartbeat ahead of this clock (read a moment before or after the
        // source's) is fresh.
        const ULONGLONG now = GetTickCount64();
        if (read) request_seen_ms_ = now;
        bool wanted = read && request.streaming &&
                      (request.heartbeat_ms >= now || now - request.heartbeat_ms <= heartbeat_stale_ms);
        // A request caught while the source rewrites it keeps things as they
        // are, for as long as a heartbeat would.
        if (!read && streaming() && writer_.data() != nullptr && now - request_seen_ms_ <= heartbeat_stale_ms) {
            wanted = true;
            request.format = format_;
        }
        if (!wanted) {
            stop();
            return;
        }
        if (!streaming() || !same(request.format, format_)) {
            if (!start(request.format)) {
                stop();
                return;
            }
            first_frame_ms_ = now;
            frames_ = 0;
            next_frame_ms_ = now;
        }
        if (now >= next_frame_ms_) send_frame();
    }

    void stop() {
        if (producer_) producer_->Stop();
        producer_.reset(); // the webcam closed, the model stopped
        writer_.close();   // nothing kept mapped while idle
    }

private:
    bool start(const FrameFormat& format) {
        if (!producer_) producer_ = library_.make_producer();
        if (!producer_ || FAILED(producer_->Start(static_cast<UINT32>(format.pixel), static_cast<UINT32>(format.width),
                                                  static_cast<UINT32>(format.height)))) {
            return false;
        }
        format_ = format;
        return true;
    }

    // The newest frame straight into the channel's free slot.
    void send_frame() {
        const auto bytes = static_cast<UINT32>(zelcam::picture::frame_bytes(format_));
        std::uint8_t* to = channel::begin_frame(writer_.data(), writer_.size(), format_);
        if (to != nullptr) {
            INT32 level = 0;
            const bool made = SUCCEEDED(producer_->CopyNewest(to, bytes, &level));
            channel::end_frame(writer_.data(), writer_.size(), GetTickCount64(), made);
            if (made) channel::write_level(writer_.data(), writer_.size(), level);
        }
        // Frames are timed from the first, so that the waits' rounding to the
        // system timer does not slow them down; a pump that fell behind
        // starts counting afresh rather than sending a burst.
        ++frames_;
        next_frame_ms_ = first_frame_ms_ + frames_ * 1000 / frames_per_second;
        const ULONGLONG now = GetTickCount64();
        if (next_frame_ms_ + 1000 / frames_per_second < now) {
            first_frame_ms_ = now;
            frames_ = 0;
            next_frame_ms_ = now;
        }
    }

    channel::ChannelWriter writer_;
    ProducerLibrary library_;
    ComPtr<zelcam_camera::IFrameProducer> producer_;
    FrameFormat format_;
    ULONGLONG request_seen_ms_ = 0;
    ULONGLONG first_frame_ms_ = 0;
    ULONGLONG frames_ = 0;
    ULONGLONG next_frame_ms_ = 0;
};

} // namespace

void serve_session(DWORD session, HANDLE quit) {
    Pump pump(session);
    // The source may be streaming already: look once before waiting.
    bool look = true;
    for (;;) {
        if (!look) {
            DWORD timeout = INFINITE; // idle: only an event wakes the agent
            if (pump.streaming()) {
                const ULONGLONG now = GetTickCount64();
                timeout = pump.next_frame_ms() > now ? static_cast<DWORD>(pump.next_frame_ms() - now) : 0;
            }
            HANDLE handles[2] = {quit, pump.wake_event()};
            const DWORD count = pump.wake_event() != nullptr ? 2 : 1;
            const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, timeout);
            if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
        }
        look = false;
        pump.step();
    }
    pump.stop();
}

} // namespace zelcam_agent

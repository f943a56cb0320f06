// The test device's frames: the picture of its settings, covering the
// frame, still or moving, or none at all while it stalls or once it failed.
// It implements the camera's FrameSource contract for the camera's
// streaming thread, which makes one per stream and calls copy_newest once
// per frame it delivers.
#include "frame_source.h"

#include "picture_loader.h"
#include "render.h"
#include "source_frames.h"
#include "wide_text.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

using zelcam::picture::FrameFormat;
using zelcam::picture::Image;

namespace test_source {

namespace {

std::atomic<unsigned long> stall_releases{0};

// How often a stream looks at its settings again.
constexpr ULONGLONG settings_poll_ms = 100;
// How long a stalled frame waits between looks at its settings.
constexpr DWORD stall_wait_ms = 10;

} // namespace

Counters& counters() {
    static Counters* const kept = new Counters(this_device()); // left open until the process ends
    return *kept;
}

void release_stalls() { ++stall_releases; }

} // namespace test_source

namespace zelcam_camera {

struct FrameSource::State {
    FrameFormat format;
    test_source::Settings settings;
    ULONGLONG next_poll = 0;
    Image covered;                // the picture at the frame's size
    std::vector<std::uint8_t> still; // covered, converted
    Image shifted;                // the moving frame before conversion
    std::uint64_t delivered = 0;  // frames copied since the stream began
    unsigned long releases = 0;   // stall_releases when the stream began
    bool reported = false;        // the failure of Mode lost or abort told

    // A device that lost or aborted fails once, after its first frames.
    bool failing() const {
        const auto mode = settings.mode;
        return (mode == test_source::Mode::lost || mode == test_source::Mode::abort) &&
               delivered >= test_source::failing_after;
    }
    // No frame is sent while the device stalls or after it failed.
    bool silent() const { return settings.mode == test_source::Mode::stall || failing(); }

    void load() {
        std::optional<Image> picture;
        if (!settings.picture.empty()) picture = load_picture_file(narrow(settings.picture));
        covered = zelcam::picture::cover(picture ? *picture : builtin_picture(), format.width, format.height);
        still.resize(zelcam::picture::frame_bytes(format));
        zelcam::picture::convert(covered, format, still.data());
        shifted = covered;
    }

    void poll() {
        const ULONGLONG now = GetTickCount64();
        if (now < next_poll) return;
        next_poll = now + test_source::settings_poll_ms;
        test_source::Settings latest = test_source::read_settings(test_source::this_device());
        const bool new_picture = latest.picture != settings.picture;
        settings = std::move(latest);
        if (new_picture) load();
    }

    void shift(int by) {
        const std::size_t row = covered.stride();
        const std::size_t right = static_cast<std::size_t>(by % covered.width) * 4;
        for (int y = 0; y < covered.height; ++y) {
            const std::uint8_t* from = covered.pixels.data() + static_cast<std::size_t>(y) * row;
            std::uint8_t* to = shifted.pixels.data() + static_cast<std::size_t>(y) * row;
            std::memcpy(to + right, from, row - right);
            std::memcpy(to, from + row - right, right);
        }
    }
};

FrameSource::FrameSource(const FrameFormat& format) : state_(std::make_unique<State>()) {
    state_->format = format;
    state_->releases = test_source::stall_releases.load();
    state_->settings = test_source::read_settings(test_source::this_device());
    state_->next_poll = GetTickCount64() + test_source::settings_poll_ms;
    state_->load();
    test_source::counters().set_format(format);
}

FrameSource::~FrameSource() = default;

const FrameFormat& FrameSource::format() const { return state_->format; }

void FrameSource::copy_newest(std::uint8_t* out) {
    State& state = *state_;
    state.poll();
    while (state.silent()) {
        if (state.failing() && !state.reported) {
            state.reported = true;
            test_source::report_failure(state.settings.mode);
        }
        const unsigned long releases = test_source::stall_releases.load();
        if (releases != state.releases) {
            state.releases = releases;
            break;
        }
        Sleep(test_source::stall_wait_ms);
        state.poll();
    }
    if (state.settings.mode == test_source::Mode::moving) {
        state.shift(test_source::moving_shift(state.delivered));
        zelcam::picture::convert(state.shifted, state.format, out);
    } else {
        std::memcpy(out, state.still.data(), state.still.size());
    }
    ++state.delivered;
    test_source::counters().add_frame();
}

} // namespace zelcam_camera

#include "frame_source.h"

#include "camera_settings.h"
#include "picture_loader.h"
#include "render.h"
#include "unique_handle.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using zelcam::picture::FrameFormat;
using zelcam::picture::Image;
using zelcam::picture::frame_bytes;
using zelcam::picture::render_frame;

namespace zelcam_camera {
namespace {

// How long the constructor waits for the worker's first frame before it
// shows the built-in picture instead (a picture on a slow share, a huge
// file): a host's thread should not wait for a file.
constexpr DWORD first_frame_wait_ms = 200;
// Without any notice the worker still reads the settings this often, should
// a notification ever be lost.
constexpr DWORD idle_wait_ms = 1000;
// A notice that brought no change waits this long before the next one, so
// that a notice that fires without end cannot keep the worker spinning.
constexpr DWORD quiet_wait_ms = 10;

} // namespace

struct FrameSource::State {
    FrameFormat format;
    std::size_t bytes = 0;

    std::mutex lock;
    std::vector<std::uint8_t> newest; // under `lock`
    bool has_frame = false;           // under `lock`

    UniqueHandle stop;
    UniqueHandle first_done;
    std::thread worker;

    // The worker's own: what the newest frame shows, and the buffer the next
    // render goes to.
    std::optional<std::string> shown_path;
    std::optional<Image> loaded; // the picture file, when it was usable
    int shown_level = -1;
    std::vector<std::uint8_t> spare;

    const Image& picture() const { return loaded ? *loaded : builtin_picture(); }

    void publish(std::vector<std::uint8_t>& frame) {
        std::lock_guard<std::mutex> guard(lock);
        newest.swap(frame);
        has_frame = true;
    }

    // Brings the newest frame up to `settings`; false when it already showed
    // them. The picture is decoded again only when its path changed.
    bool update(const CameraSettings& settings) {
        const bool new_picture = !shown_path || *shown_path != settings.background;
        if (!new_picture && settings.blur_level == shown_level) return false;
        // Forget first, so that an unfinished update is tried again.
        shown_level = -1;
        if (new_picture) {
            shown_path.reset();
            loaded.reset(); // before the next one is decoded: one picture in memory at a time
            if (!settings.background.empty()) loaded = load_picture_file(settings.background);
            shown_path = settings.background;
        }
        spare.resize(bytes);
        render_frame(picture(), settings.blur_level, format, spare.data());
        publish(spare);
        shown_level = settings.blur_level;
        return true;
    }

    bool update_or_keep(const CameraSettings& settings) {
        try {
            return update(settings);
        } catch (const std::bad_alloc&) {
            // The frame shown stays; the next notice or poll tries again.
            return false;
        }
    }

    // Shows the built-in picture if no frame is there yet.
    void show_builtin_unless_shown() {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (has_frame) return;
        }
        std::vector<std::uint8_t> frame(bytes);
        render_frame(builtin_picture(), read_settings().blur_level, format, frame.data());
        std::lock_guard<std::mutex> guard(lock);
        // The worker may have finished meanwhile; its frame is the right one.
        if (!has_frame) {
            newest.swap(frame);
            has_frame = true;
        }
    }

    void stop_worker() {
        if (worker.joinable()) {
            SetEvent(stop.get());
            worker.join();
        }
    }

    void run() {
        // The notice is armed by this thread, the one that waits for it (see
        // camera_settings.cpp), and before the first read, so that no change
        // after the read goes unseen.
        SettingsChangeNotice notice;
        update_or_keep(read_settings());
        SetEvent(first_done.get());
        for (;;) {
            const HANDLE handles[] = {stop.get(), notice.event()};
            const DWORD count = notice.event() != nullptr ? 2 : 1;
            const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, idle_wait_ms);
            if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) return;
            const bool noticed = woke == WAIT_OBJECT_0 + 1;
            if (noticed) notice.rearm();
            if (!update_or_keep(read_settings()) && noticed &&
                WaitForSingleObject(stop.get(), quiet_wait_ms) != WAIT_TIMEOUT) {
                return;
            }
        }
    }
};

FrameSource::FrameSource(const FrameFormat& format) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.format = format;
    state.bytes = frame_bytes(format);
    state.stop = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    state.first_done = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (state.stop.valid() && state.first_done.valid()) {
        try {
            state.worker = std::thread([&state] { state.run(); });
        } catch (const std::system_error&) {
        }
    }
    if (!state.worker.joinable()) {
        // No worker: a still frame of the settings as they are now.
        state.update_or_keep(read_settings());
    } else {
        WaitForSingleObject(state.first_done.get(), first_frame_wait_ms);
    }
    try {
        state.show_builtin_unless_shown();
    } catch (...) {
        state.stop_worker();
        throw;
    }
}

FrameSource::~FrameSource() { state_->stop_worker(); }

const FrameFormat& FrameSource::format() const { return state_->format; }

void FrameSource::copy_newest(std::uint8_t* out) {
    std::lock_guard<std::mutex> guard(state_->lock);
    std::memcpy(out, state_->newest.data(), state_->bytes);
}

} // namespace zelcam_camera

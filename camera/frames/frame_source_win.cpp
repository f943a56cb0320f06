#include "frame_source.h"

#include "camera_settings.h"
#include "frame_block.h"
#include "live_frame.h"
#include "mask_crop.h"
#include "mask_worker.h"
#include "module_handle.h"
#include "owner_lock_win.h"
#include "picture_loader.h"
#include "picture_loads.h"
#include "render.h"
#include "shared_view_win.h"
#include "unique_handle.h"
#include "webcam_feed.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

using zelcam::picture::FrameFormat;
using zelcam::picture::Image;
using zelcam::picture::LiveCompositor;
using zelcam::picture::mask_height;
using zelcam::picture::mask_width;
using zelcam::picture::frame_bytes;
using zelcam::picture::blur;
using zelcam::picture::convert;
using zelcam::picture::cover;
using zelcam::picture::render_frame;
using zelcam_camera::sharing::OwnerLock;
using zelcam_camera::sharing::SharedView;

namespace zelcam_camera {
namespace {

// How long the constructor waits for the worker to decode the picture before
// it shows the built-in picture instead (a picture on a slow share, a huge
// file): a host's thread should not wait for a file. Once the picture is
// there, it waits for the render, which takes a frame interval or so; the
// second bound only guards against a render that never ends.
constexpr DWORD picture_wait_ms = 200;
constexpr DWORD render_wait_ms = 2000;
// Without any notice the worker still looks this often: at the settings,
// should a notification ever be lost, and at the picture file, which may be
// saved over without any setting changing.
constexpr DWORD idle_wait_ms = 250;
// A notice that brought no change waits this long before the next one, so
// that a notice that fires without end cannot keep the worker spinning.
constexpr DWORD quiet_wait_ms = 10;
// While a webcam is selected the worker also wakes this often without a
// frame, so that a webcam that stops sending is noticed, and one that could
// not be opened is tried again, within a few frame intervals.
constexpr DWORD live_wait_ms = 100;
// While another instance of the session owns the webcam, this one looks at
// the shared frames this often (there is no event that wakes every reader
// once per frame), and at whether the owner is gone every tenth time.
constexpr DWORD reader_wait_ms = 10;
constexpr ULONGLONG owner_check_ms = 100;
// A shared frame older than this, or none for this long, is a webcam gone.
// Longer than a feed's half second (webcam_feed.h): an owner that stops
// closes its webcam before it frees the lock, and the frames shown should
// last until another instance has taken over.
constexpr ULONGLONG shared_stale_ms = 1000;
// An instance that took over keeps the last frame it composed this long
// while its webcam opens, rather than showing the picture in between.
constexpr ULONGLONG takeover_grace_ms = 1000;
// How long a source's end waits for its worker, which is rendering at most
// (or closing the webcam).
constexpr DWORD stop_wait_ms = 250;
// After a notice the worker lets the writer finish for this long (or one
// tick of the system timer, where it runs at its default 15.6 ms): one run
// of the tool stores the level and the picture one after the other, and
// both are then rendered once rather than one after the other.
constexpr DWORD settle_ms = 3;

// What a source and its worker share; the worker may outlive the source
// (see ~FrameSource), so both own it.
struct Frames {
    FrameFormat format;
    std::size_t bytes = 0;

    std::mutex lock;
    std::vector<std::uint8_t> newest; // under `lock`
    bool has_frame = false;           // under `lock`

    UniqueHandle stop;
    UniqueHandle picture_ready; // set once the first picture is decoded (or found unusable)
    UniqueHandle first_done;    // set once the first frame is there (or could not be made)

    // The worker's own: the newest answer about a picture (picture_loads.h),
    // what the newest frame shows, the picture already scaled to cover the
    // frame (a change of level needs only the blur and the conversion), and
    // the buffers the next render goes to.
    std::optional<PictureLoads::Answer> known;
    std::optional<std::string> shown_path;
    std::optional<PictureStamp> shown_stamp;
    int shown_level = -1;
    Image covered;
    Image blurred;
    std::vector<std::uint8_t> spare;

    // The live source's, also the worker's own: the webcam, the person
    // masks, and what the compositor was last set up with. The compositor
    // and the masks are made on the first webcam frame.
    std::unique_ptr<LiveCompositor> compositor;
    std::unique_ptr<MaskWorker> masks;
    // The model's input is the whole webcam frame, whatever this instance's
    // output, so that its mask serves every instance of the session: each
    // crops it to its own frame (mask_crop.h). `whole_mask` is the newest
    // such mask, this instance's own or read from the owner's frames (kept
    // through a takeover until the new owner's model has one), and
    // `whole_guide` the model input it was made from: the mask is of an
    // earlier frame whenever the model is behind, and the compositor fits it
    // to that frame's colours rather than to the frame it composes.
    std::unique_ptr<LiveCompositor> model_view;
    FrameFormat model_view_format;
    std::vector<float> whole_mask;
    std::vector<float> whole_guide;
    bool has_whole_mask = false;
    bool has_whole_guide = false;
    // The session's share (frame_block.h): written while this instance owns
    // the webcam, read while another does.
    std::unique_ptr<SharedView> share_out;
    std::unique_ptr<SharedView> share_in;
    sharing::SharedFrame shared;
    std::uint64_t shared_number = 0;
    ULONGLONG shared_seen_ms = 0;
    bool live = false; // the newest frame is the webcam's
    std::optional<PictureLoads::Answer> live_background;
    int live_level = -1;
    FrameFormat webcam_format;
    std::vector<std::uint8_t> webcam_bytes;
    Image webcam_frame;
    std::vector<float> model_input;
    std::vector<float> mask;
    std::vector<float> guide;

    void publish(std::vector<std::uint8_t>& frame) {
        std::lock_guard<std::mutex> guard(lock);
        newest.swap(frame);
        has_frame = true;
    }

    // The picture for `settings` as far as it is known: no picture, or the
    // newest answer about theirs; nullopt while that file is looked at.
    std::optional<PictureLoads::Answer> picture_for(const CameraSettings& settings) const {
        if (settings.background.empty()) return PictureLoads::Answer{};
        if (known && known->path == settings.background) return known;
        return std::nullopt;
    }

    // Brings the newest frame up to `settings`; false when it already showed
    // them. The picture is covered again only when its path changed or its
    // file was changed (a person who saves over the picture and sets it
    // again expects to see the new one); while a new picture is looked at,
    // the frame keeps the one it shows. The frame is render_frame's, done in
    // its three steps so that the first can be kept.
    bool update(const CameraSettings& settings) {
        const auto answer = picture_for(settings);
        if (!answer && !shown_path) return false;
        const bool new_picture =
            answer && (!shown_path || *shown_path != answer->path || answer->stamp != shown_stamp);
        if (!new_picture && settings.blur_level == shown_level) return false;
        // Forget first, so that an unfinished update is tried again.
        shown_level = -1;
        if (new_picture) {
            shown_path.reset();
            covered = Image();
            SetEvent(picture_ready.get());
            covered = cover(answer->picture ? *answer->picture : builtin_picture(), format.width, format.height);
            shown_path = answer->path;
            shown_stamp = answer->stamp;
        }
        spare.resize(bytes);
        const int level = std::clamp(settings.blur_level, 0, 10);
        if (level == 0) {
            convert(covered, format, spare.data());
        } else {
            blurred.width = covered.width;
            blurred.height = covered.height;
            blurred.pixels.assign(covered.pixels.begin(), covered.pixels.end());
            blur(blurred, level);
            convert(blurred, format, spare.data());
        }
        publish(spare);
        shown_level = settings.blur_level;
        SetEvent(first_done.get());
        return true;
    }

    bool update_or_keep(const CameraSettings& settings) {
        try {
            return update(settings);
        } catch (const std::bad_alloc&) {
            // The frame shown stays; the next notice or poll tries again.
            // The source's constructor shows the built-in picture meanwhile.
            SetEvent(picture_ready.get());
            SetEvent(first_done.get());
            return false;
        }
    }

    // Sets the compositor up for `settings` when they changed since: the
    // picture behind the person, or the webcam's own frame blurred. A
    // picture that cannot be used gives the built-in picture, as it does
    // without a webcam. While a new picture is looked at, the background
    // set up stays; before any, the built-in picture stands in, so that the
    // room does not show unblurred meanwhile.
    void set_background(const CameraSettings& settings) {
        auto answer = picture_for(settings);
        if (!answer) answer = live_background ? *live_background : PictureLoads::Answer{settings.background, {}, {}};
        if (live_background && live_background->path == answer->path && live_background->stamp == answer->stamp &&
            live_level == settings.blur_level) {
            return;
        }
        live_background.reset();
        const int level = std::clamp(settings.blur_level, 0, 10);
        if (answer->path.empty()) {
            compositor->set_background(nullptr, level);
        } else {
            compositor->set_background(answer->picture ? answer->picture.get() : &builtin_picture(), level);
        }
        live_background = std::move(answer);
        live_level = settings.blur_level;
    }

    void make_buffers() {
        if (compositor) return;
        compositor = std::make_unique<LiveCompositor>(format);
        model_input.resize(static_cast<std::size_t>(mask_width) * mask_height * 3);
        mask.resize(static_cast<std::size_t>(mask_width) * mask_height);
        guide.resize(model_input.size());
        whole_mask.resize(mask.size());
        whole_guide.resize(model_input.size());
    }

    // Composes the newest frame from the decoded `webcam_frame` and
    // `whole_mask`, when there is one. Before the first mask the frame shows
    // only the background, so that the room is never seen unblurred.
    // `taken`: the compositor already took `webcam_frame`.
    void compose_webcam_frame(const CameraSettings& settings, bool taken = false) {
        set_background(settings);
        if (!taken) compositor->take(webcam_frame);
        const float* person = nullptr;
        const float* made_from = nullptr;
        if (compositor->needs_mask() && has_whole_mask) {
            if (sharing::shows_whole_frame(webcam_frame.width, webcam_frame.height, format.width, format.height)) {
                person = whole_mask.data();
                if (has_whole_guide) made_from = whole_guide.data();
            } else {
                sharing::crop_mask(whole_mask.data(), webcam_frame.width, webcam_frame.height, format.width,
                                   format.height, mask.data());
                person = mask.data();
                if (has_whole_guide) {
                    sharing::crop_guide(whole_guide.data(), webcam_frame.width, webcam_frame.height, format.width,
                                        format.height, guide.data());
                    made_from = guide.data();
                }
            }
        }
        spare.resize(bytes);
        compositor->compose(person, spare.data(), made_from);
        publish(spare);
        live = true;
    }

    // Makes the newest frame from the webcam's newest frame, if one came,
    // and shares that frame with the newest mask. The mask is the newest
    // there is, made from an earlier frame when the segmentation is behind:
    // a frame never waits for it. Sharing, the model runs whatever this
    // instance's background, as another's may need the mask.
    bool show_webcam_frame(WebcamFeed& feed, const CameraSettings& settings) {
        if (!feed.take(webcam_format, webcam_bytes)) return false;
        make_buffers();
        set_background(settings);
        zelcam::picture::decode(webcam_format, webcam_bytes.data(), webcam_frame);
        const bool shares = share_out && share_out->data() != nullptr;
        // An output of the webcam frame's own size takes exactly the whole
        // frame, so its compositor makes the whole frame's model input: the
        // frame is taken once, not once more for the model.
        const bool same_size = format.width == webcam_frame.width && format.height == webcam_frame.height;
        const bool segments = compositor->needs_mask() || shares;
        if (segments) {
            if (!masks) masks = std::make_unique<MaskWorker>();
            if (same_size) {
                compositor->take(webcam_frame);
                compositor->model_input(model_input.data());
            } else {
                const FrameFormat whole{zelcam::picture::PixelFormat::rgb32, webcam_frame.width,
                                        webcam_frame.height};
                if (!model_view || model_view_format.width != whole.width ||
                    model_view_format.height != whole.height) {
                    model_view = std::make_unique<LiveCompositor>(whole);
                    model_view_format = whole;
                }
                model_view->take(webcam_frame);
                model_view->model_input(model_input.data());
            }
            masks->submit(model_input.data());
            if (masks->newest(whole_mask.data(), whole_guide.data())) has_whole_mask = has_whole_guide = true;
        }
        if (shares) {
            sharing::Outgoing out;
            out.format = webcam_format;
            out.bytes = webcam_bytes.data();
            out.mask = has_whole_mask ? whole_mask.data() : nullptr;
            out.guide = has_whole_guide ? whole_guide.data() : nullptr;
            out.device = sharing::device_key(settings.camera_device);
            out.inferences = masks ? masks->inferences() : 0;
            sharing::publish(share_out->data(), share_out->size(), out, GetTickCount64());
        }
        compose_webcam_frame(settings, segments && same_size);
        return true;
    }

    // Makes the newest frame from the owner's newest shared frame, if one
    // came, of the device these settings select, and not stale.
    bool show_shared_frame(const CameraSettings& settings) {
        if (!share_in || share_in->data() == nullptr) return false;
        const auto read = sharing::read_newest(share_in->data(), share_in->size(), shared_number, shared);
        if (read != sharing::ReadResult::fresh) return false;
        shared_number = shared.number;
        const ULONGLONG now = GetTickCount64();
        if (shared.device != sharing::device_key(settings.camera_device) || now - shared.published_ms > shared_stale_ms ||
            shared.published_ms > now) {
            return false;
        }
        shared_seen_ms = now;
        make_buffers();
        zelcam::picture::decode(shared.format, shared.bytes.data(), webcam_frame);
        if (shared.has_mask) {
            whole_mask.swap(shared.mask);
            // Swapped only when there is one: this instance's own model
            // writes into the buffer should it take over.
            if (shared.has_guide) whole_guide.swap(shared.guide);
            has_whole_mask = true;
            has_whole_guide = shared.has_guide;
        }
        compose_webcam_frame(settings);
        return true;
    }

    bool shared_live() const { return GetTickCount64() - shared_seen_ms < shared_stale_ms; }

    bool show_shared_frame_or_keep(const CameraSettings& settings) {
        try {
            return show_shared_frame(settings);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    bool show_webcam_frame_or_keep(WebcamFeed& feed, const CameraSettings& settings) {
        try {
            return show_webcam_frame(feed, settings);
        } catch (const std::bad_alloc&) {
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

    void run() {
        // The worker keeps its own apartment for its whole life, so that the
        // picture decoder's DLLs stay loaded between pictures: under Wine a
        // decode that sets up COM afresh took 15-80 ms more.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        watch();
        if (SUCCEEDED(com)) CoUninitialize();
    }

    void watch() {
        // The notice is armed by this thread, the one that waits for it (see
        // camera_settings.cpp), and before the first read, so that no change
        // after the read goes unseen.
        SettingsChangeNotice notice;
        PictureLoads loads;
        CameraSettings settings = read_settings();
        ULONGLONG asked = GetTickCount64();
        if (!settings.background.empty()) loads.request(settings.background);
        // The built-in picture at once when no picture is set; the picture's
        // frame once its loader answers, which is waited for here as long as
        // the source's constructor waits, before the webcam is opened.
        if (!settings.background.empty() && loads.ready() != nullptr) {
            const HANDLE first[] = {stop.get(), loads.ready()};
            const DWORD woke = WaitForMultipleObjects(2, first, FALSE, picture_wait_ms);
            if (woke != WAIT_OBJECT_0 + 1 && woke != WAIT_TIMEOUT) return;
            if (auto answer = loads.take()) known = std::move(answer);
        }
        update_or_keep(settings);
        // The webcam is opened here, after the first frame: opening a capture
        // graph takes longer than a host should wait for Run. The feed is
        // declared after the lock so that it closes first: the device is
        // free by the time another instance takes over.
        OwnerLock owner;
        ULONGLONG owner_checked = 0;
        ULONGLONG took_over_ms = 0;
        WebcamFeed feed;
        const auto follow = [&] {
            const bool wanted = !settings.camera_device.empty();
            const ULONGLONG now = GetTickCount64();
            if (wanted && !owner.held() && owner.valid() && now - owner_checked >= owner_check_ms) {
                owner_checked = now;
                if (owner.try_take()) {
                    took_over_ms = now;
                    share_in.reset();
                    share_out = std::make_unique<SharedView>(SharedView::Access::write);
                    sharing::format_block(share_out->data(), share_out->size());
                } else if (owner.others_hold() && (!share_in || share_in->data() == nullptr)) {
                    share_in = std::make_unique<SharedView>(SharedView::Access::read);
                }
            }
            if (!wanted && owner.held()) {
                feed.follow(std::wstring());
                share_out.reset();
                owner.release();
            }
            // An instance in an AppContainer never owns: with no desktop
            // owner it opens the webcam itself, unshared, and hands it over
            // (by closing it) as soon as a desktop instance takes the mutex.
            const bool reading = wanted && owner.others_hold();
            feed.follow(reading ? std::wstring() : settings.camera_device);
            return reading;
        };
        bool reading = follow();
        for (;;) {
            HANDLE handles[4] = {stop.get()};
            DWORD count = 1;
            const auto wait_for = [&](HANDLE handle) {
                if (handle == nullptr) return WAIT_FAILED;
                handles[count] = handle;
                return WAIT_OBJECT_0 + count++;
            };
            const DWORD notice_woke = wait_for(notice.event());
            const DWORD frame_woke = wait_for(feed.frame_event());
            const DWORD answer_woke = wait_for(loads.ready());
            const DWORD wait = settings.camera_device.empty() ? idle_wait_ms : reading ? reader_wait_ms : live_wait_ms;
            const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, wait);
            if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) return;
            const bool noticed = woke == notice_woke;
            if (noticed) {
                if (WaitForSingleObject(stop.get(), settle_ms) != WAIT_TIMEOUT) return;
                notice.rearm();
            }
            if (auto answer = loads.take()) known = std::move(answer);
            // The file is looked at again on every read of the settings, and
            // while webcam frames keep the worker from its polls, as often as
            // those would: the picture may be saved over without any setting
            // changing.
            const bool reread = woke != frame_woke && woke != answer_woke;
            if (reread) settings = read_settings();
            if (!settings.background.empty() && (reread || GetTickCount64() - asked >= idle_wait_ms)) {
                loads.request(settings.background);
                asked = GetTickCount64();
            }
            reading = follow();
            if (reading ? show_shared_frame_or_keep(settings) : show_webcam_frame_or_keep(feed, settings)) continue;
            const bool taking_over = live && owner.held() && GetTickCount64() - took_over_ms < takeover_grace_ms;
            if (live && (reading ? shared_live() : feed.live() || taking_over)) continue;
            if (live) {
                // The webcam went away, stopped sending or was deselected:
                // the picture again, rendered afresh.
                live = false;
                shown_level = -1;
                live_background.reset();
            }
            if (!update_or_keep(settings) && noticed &&
                WaitForSingleObject(stop.get(), quiet_wait_ms) != WAIT_TIMEOUT) {
                return;
            }
        }
    }
};

} // namespace

struct FrameSource::State {
    std::shared_ptr<Frames> frames;
    UniqueHandle worker;

    // Asks the worker to end and waits for it, but not for ever: a host must
    // be able to stop its camera whatever the worker is doing (a render of
    // the largest frame, a webcam that is slow to close). A worker still at
    // work ends by itself later, with its own share of the frames and its
    // own reference to this library.
    void stop_worker() {
        if (!worker.valid()) return;
        SetEvent(frames->stop.get());
        WaitForSingleObject(worker.get(), stop_wait_ms);
        worker = UniqueHandle();
    }
};

FrameSource::FrameSource(const FrameFormat& format) : state_(std::make_unique<State>()) {
    state_->frames = std::make_shared<Frames>();
    Frames& frames = *state_->frames;
    frames.format = format;
    frames.bytes = frame_bytes(format);
    frames.stop = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    frames.picture_ready = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    frames.first_done = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (frames.stop.valid() && frames.picture_ready.valid() && frames.first_done.valid()) {
        state_->worker = start_library_thread([frames = state_->frames] { frames->run(); });
    }
    if (!state_->worker.valid()) {
        // No worker: a still frame of the settings as they are now, its
        // picture looked at here as no loader could be either.
        const CameraSettings settings = read_settings();
        if (!settings.background.empty()) frames.known = look_at_picture(settings.background);
        frames.update_or_keep(settings);
    } else if (WaitForSingleObject(frames.picture_ready.get(), picture_wait_ms) == WAIT_OBJECT_0) {
        WaitForSingleObject(frames.first_done.get(), render_wait_ms);
    }
    try {
        frames.show_builtin_unless_shown();
    } catch (...) {
        state_->stop_worker();
        throw;
    }
}

FrameSource::~FrameSource() { state_->stop_worker(); }

const FrameFormat& FrameSource::format() const { return state_->frames->format; }

void FrameSource::copy_newest(std::uint8_t* out) {
    Frames& frames = *state_->frames;
    std::lock_guard<std::mutex> guard(frames.lock);
    std::memcpy(out, frames.newest.data(), frames.bytes);
}

} // namespace zelcam_camera

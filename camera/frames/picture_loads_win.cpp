#include "picture_loads.h"

#include "module_handle.h"
#include "unique_handle.h"

#include <objbase.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <utility>

using zelcam::picture::Image;

namespace zelcam_camera {
namespace {

// Loaders at work at most: each one may be held by a file for the network's
// time-out, and each holds a thread and a reference to this library.
constexpr int most_loaders = 3;
// A loader with nothing to do ends after this long; one that is asked four
// times a second stays.
constexpr auto idle_end = std::chrono::seconds(5);

// The picture file last decoded in this process, kept for the sources that
// follow: a host that changes the format makes a new source, which then
// shows the picture at once rather than the built-in one while it decodes.
// One picture at most; the path and the file's stamp must both match. Null
// when the file cannot be used.
std::shared_ptr<const Image> shared_picture(const std::string& path, const std::optional<PictureStamp>& stamp) {
    struct Kept {
        std::mutex lock;
        std::string path;
        PictureStamp stamp;
        std::shared_ptr<const Image> picture;
    };
    // Never destroyed: a loader that outlives its source may still ask while
    // the process ends.
    static Kept* const kept = new Kept;
    {
        std::lock_guard<std::mutex> guard(kept->lock);
        if (kept->picture && stamp && kept->path == path && kept->stamp == *stamp) return kept->picture;
        // Not wanted any more; let it go before another is decoded.
        kept->picture.reset();
    }
    auto loaded = load_picture_file(path);
    if (!loaded) return nullptr;
    auto picture = std::make_shared<const Image>(std::move(*loaded));
    if (stamp) {
        std::lock_guard<std::mutex> guard(kept->lock);
        kept->path = path;
        kept->stamp = *stamp;
        kept->picture = picture;
    }
    return picture;
}

} // namespace

// Requests are numbered; `wanted` is the newest, `begun` the newest a loader
// took, `answered` the newest whose answer came (or was taken).
struct PictureLoads::Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::string path;
    std::uint64_t wanted = 0;
    std::uint64_t begun = 0;
    std::uint64_t answered = 0;
    std::optional<Answer> answer;
    int loaders = 0;
    int idle = 0;
    bool ending = false;
    UniqueHandle ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    void run() {
        // The decoder's DLLs stay loaded between pictures while the loader
        // keeps its apartment: under Wine a decode that set COM up afresh
        // took 15-80 ms more.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        serve();
        if (SUCCEEDED(com)) CoUninitialize();
    }

    void serve() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            ++idle;
            const bool asked = wake.wait_for(guard, idle_end, [this] { return ending || begun != wanted; });
            --idle;
            if (!asked || ending) break;
            const std::uint64_t number = wanted;
            const std::string looked_at = path;
            begun = number;
            guard.unlock();
            std::optional<Answer> found;
            try {
                found = look_at_picture(looked_at);
            } catch (const std::bad_alloc&) {
                // No answer, but done with: the worker's next look asks again.
                found.reset();
            }
            guard.lock();
            if (number == wanted && number > answered) {
                answered = number;
                answer = std::move(found);
                if (answer) SetEvent(ready.get());
            }
        }
        --loaders;
    }
};

PictureLoads::PictureLoads() : shared_(std::make_shared<Shared>()) {}

PictureLoads::~PictureLoads() {
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->ending = true;
    shared_->wake.notify_all();
}

void PictureLoads::request(const std::string& path) {
    Shared& shared = *shared_;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        if (shared.wanted != 0 && shared.path == path && shared.answered != shared.wanted) return;
        shared.path = path;
        ++shared.wanted;
        if (shared.idle > 0) {
            shared.wake.notify_one();
            return;
        }
        if (shared.loaders >= most_loaders) return;
        ++shared.loaders;
    }
    // The thread's handle is not kept: nobody waits for a loader.
    if (!start_library_thread([shared = shared_] { shared->run(); }).valid()) {
        std::lock_guard<std::mutex> guard(shared.lock);
        --shared.loaders;
    }
}

PictureLoads::Answer look_at_picture(const std::string& path) {
    PictureLoads::Answer answer{path, picture_stamp(path), nullptr};
    answer.picture = shared_picture(path, answer.stamp);
    return answer;
}

HANDLE PictureLoads::ready() const { return shared_->ready.get(); }

std::optional<PictureLoads::Answer> PictureLoads::take() {
    std::lock_guard<std::mutex> guard(shared_->lock);
    ResetEvent(shared_->ready.get());
    return std::exchange(shared_->answer, std::nullopt);
}

} // namespace zelcam_camera

#include "mask_worker.h"

#include "cpu_features.h"
#include "live_frame.h"
#include "model_resource.h"
#include "module_handle.h"
#include "scene_change.h"
#include "segmenter.h"
#include "unique_handle.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

using zelcam::segmentation::Path;
using zelcam::segmentation::Segmenter;

namespace zelcam_camera {
namespace {

static_assert(zelcam::picture::mask_width == Segmenter::width && zelcam::picture::mask_height == Segmenter::height,
              "the frames' model input is the model's");
constexpr std::size_t mask_floats = std::size_t{Segmenter::width} * Segmenter::height;
constexpr std::size_t input_floats = mask_floats * 3;

// How long the worker sleeps between looks at its events when nothing wakes
// it; a lost wake-up costs at most this.
constexpr DWORD idle_wait_ms = 1000;
// How long the destructor waits for the thread: an inference takes a few
// milliseconds, tens on the slowest path of a busy machine. A thread still
// running after that ends by itself with its own share of the state.
constexpr DWORD stop_wait_ms = 1000;

// The model's bytes, looked up once per process by the first worker's
// thread. They lie in this library's image, which every worker's thread
// keeps loaded, so they outlive every Segmenter made from them.
const ModelBytes& model() {
    static const ModelBytes bytes = embedded_model();
    return bytes;
}

// What a worker and its thread share; the thread may outlive the worker (see
// ~MaskWorker), so both own it.
struct Shared {
    Path path = Path::sse2;
    UniqueHandle stop;  // manual reset: set once, by the destructor
    UniqueHandle wake;  // auto reset: an input is pending
    UniqueHandle thread;  // the owner's, to wait for

    std::mutex lock;
    std::vector<float> pending;  // under `lock`
    zelcam::picture::Window pending_window; // under `lock`
    bool has_pending = false;    // under `lock`
    std::vector<float> front;    // under `lock`: the newest mask
    std::vector<float> front_input; // under `lock`: the input it was made from
    zelcam::picture::Window front_window; // under `lock`: that input's window
    bool has_mask = false;       // under `lock`
    std::uint64_t runs = 0;      // under `lock`: inferences done

    // The thread's own: the input it runs on and the mask it writes, each
    // swapped with its twin above under the lock, so that neither submit()
    // nor newest() waits for an inference.
    std::vector<float> working;
    zelcam::picture::Window working_window;
    std::vector<float> back;

    void run() {
        const ModelBytes& bytes = model();
        if (bytes.data == nullptr) return;
        std::unique_ptr<Segmenter> segmenter;
        // A still scene keeps its mask: the model runs again when the input
        // has moved since the one it last ran on.
        std::optional<zelcam::picture::SceneChange> change;
        try {
            segmenter = std::make_unique<Segmenter>(bytes.data, bytes.size, path);
            change.emplace();
        } catch (...) {
            // A damaged model, a path this processor lacks or no memory: no
            // mask ever, and the frames go on without one.
            return;
        }
        for (;;) {
            const HANDLE handles[] = {stop.get(), wake.get()};
            const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, idle_wait_ms);
            if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) return;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!has_pending) continue;
                working.swap(pending);
                working_window = pending_window;
                has_pending = false;
            }
            if (!change->needs_inference(working.data())) continue;
            segmenter->run(working.data(), back.data());
            std::lock_guard<std::mutex> guard(lock);
            front.swap(back);
            front_input.swap(working);
            front_window = working_window;
            has_mask = true;
            ++runs;
        }
    }
};

} // namespace

struct MaskWorker::State : Shared {};

MaskWorker::MaskWorker() : MaskWorker(zelcam::segmentation::best_path()) {}

MaskWorker::MaskWorker(Path path) : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.path = path;
    // Every buffer is made here, so that neither submit() nor the thread
    // allocates per frame.
    state.pending.resize(input_floats);
    state.working.resize(input_floats);
    state.front.resize(mask_floats);
    state.front_input.resize(input_floats);
    state.back.resize(mask_floats);
    state.stop = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    state.wake = UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // Without its events or its thread the worker gives no masks.
    if (state.stop.valid() && state.wake.valid()) state.thread = start_library_thread([shared = state_] { shared->run(); });
}

MaskWorker::~MaskWorker() {
    if (!state_->thread.valid()) return;
    SetEvent(state_->stop.get());
    WaitForSingleObject(state_->thread.get(), stop_wait_ms);
}

void MaskWorker::submit(const float* rgb, const zelcam::picture::Window& window) {
    State& state = *state_;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        std::memcpy(state.pending.data(), rgb, input_floats * sizeof(float));
        state.pending_window = window;
        state.has_pending = true;
    }
    if (state.wake.valid()) SetEvent(state.wake.get());
}

bool MaskWorker::newest(float* mask, float* input, zelcam::picture::Window* window, std::uint64_t* number) {
    State& state = *state_;
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.has_mask) return false;
    std::memcpy(mask, state.front.data(), mask_floats * sizeof(float));
    if (input != nullptr) std::memcpy(input, state.front_input.data(), input_floats * sizeof(float));
    if (window != nullptr) *window = state.front_window;
    if (number != nullptr) *number = state.runs;
    return true;
}

std::uint64_t MaskWorker::inferences() {
    State& state = *state_;
    std::lock_guard<std::mutex> guard(state.lock);
    return state.runs;
}

bool segmentation_at_frame_rate() {
    // Decided by the instruction sets: the AVX2/FMA path infers in a few
    // milliseconds, several times within a frame interval; the SSE2 path
    // takes a large share of one, beside the rest of the frame's work. On Arm
    // the NEON path (four floats to a fused multiply-add, in every 64-bit Arm
    // processor) takes about as many instructions per multiply-add as the
    // AVX2 one.
    return zelcam::segmentation::path_supported(Path::avx2) || zelcam::segmentation::path_supported(Path::neon);
}

} // namespace zelcam_camera

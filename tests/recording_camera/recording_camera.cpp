/*
 * Plays the camera library for tests: each exported zel_cam_ function records its call as a line
 * of text, then answers from a configuration. They share one State, filled from environment
 * variables on first use; reset() can replace its configuration. Recording comes before the
 * answer, so the call's side effects, such as the sizes file or failing allocations on Windows,
 * are in place when the caller gets its result. The state has no lock, so calls must not overlap
 * between threads.
 */
#include "recording_camera.h"

#ifdef _WIN32
#include "process_probes.h"
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace recording_camera {
namespace {

// reset() replaces the configuration and empties the calls; the three strings keep what the
// environment gave.
struct State {
    Config config;
    std::vector<std::string> calls;
    std::string record_file; // empty: calls are only kept in memory
    std::string sizes_file;  // empty: no sizes are recorded
    std::string fail_allocations_after; // the call after which the program's allocations fail
};

// Unset and empty look the same here; a caller that must tell them apart asks getenv itself.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// "5:Front|7:Rear" into entries; a piece without ':' is skipped.
std::vector<CameraEntry> parse_cameras(const std::string& text) {
    std::vector<CameraEntry> cameras;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('|', start);
        // The last piece has no '|' after it; ending it at the text's size puts the next start
        // beyond the text, which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        const std::size_t colon = piece.find(':');
        if (colon != std::string::npos) {
            // strtoul stops at the colon, so "5:Front" gives id 5, and a piece without leading
            // digits gives id 0. Only the first colon separates: "5:a:b" is named "a:b".
            cameras.push_back(make_entry(static_cast<std::uint32_t>(std::strtoul(piece.c_str(), nullptr, 10)),
                                         piece.substr(colon + 1)));
        }
        start = end + 1;
    }
    return cameras;
}

State from_environment() {
    State state;
    Config& config = state.config;
    // The null version wins over a given one; with neither variable set, the default from Config
    // stays.
    if (env("ZELCAM_FAKE_NULL_VERSION") == "1") {
        config.version.reset();
    } else if (std::getenv("ZELCAM_FAKE_VERSION") != nullptr) {
        config.version = env("ZELCAM_FAKE_VERSION");
    }
    config.cameras = parse_cameras(env("ZELCAM_FAKE_CAMERAS"));
    // The count is independent of the list, so a test can report 3 cameras while the list holds
    // one.
    if (!env("ZELCAM_FAKE_COUNT").empty()) config.count = std::strtoull(env("ZELCAM_FAKE_COUNT").c_str(), nullptr, 10);
    config.null_list = env("ZELCAM_FAKE_NULL_LIST") == "1";
    config.store_count = env("ZELCAM_FAKE_NO_COUNT") != "1";
    if (!env("ZELCAM_FAKE_CAN_BLUR").empty())
        config.can_blur = static_cast<std::int32_t>(std::strtol(env("ZELCAM_FAKE_CAN_BLUR").c_str(), nullptr, 10));
    if (!env("ZELCAM_FAKE_RESULT").empty())
        config.result = static_cast<std::int32_t>(std::strtol(env("ZELCAM_FAKE_RESULT").c_str(), nullptr, 10));
    state.record_file = env("ZELCAM_RECORD");
    state.sizes_file = env("ZELCAM_RECORD_SIZES");
    state.fail_allocations_after = env("ZELCAM_FAKE_FAIL_ALLOCATIONS_AFTER");
    return state;
}

State& state() {
    // Built once, on the first call: the environment must be set before that, and later changes to
    // it are not seen.
    static State instance = from_environment();
    return instance;
}

void record(const std::string& call) {
    State& s = state();
    s.calls.push_back(call);
    if (!s.record_file.empty()) {
        // Opened and closed for each call, so the line is in the file even if the program ends
        // abruptly afterwards.
        std::ofstream file(s.record_file, std::ios::app | std::ios::binary);
        file << call << '\n';
    }
#ifdef _WIN32
    if (!s.sizes_file.empty()) record_sizes(s.sizes_file, call);
    // Matches the start of the call, so "register" also fits "register some.dll". It comes after
    // the sizes, which are thus taken before allocations begin to fail.
    if (!s.fail_allocations_after.empty() && call.rfind(s.fail_allocations_after, 0) == 0) fail_program_allocations();
#endif
}

} // namespace

void reset(const Config& config) {
    state().config = config;
    state().calls.clear();
}

// A reference to the live list: later calls extend it and reset() empties it, so copy it to keep a
// snapshot.
const std::vector<std::string>& calls() { return state().calls; }

CameraEntry make_entry(std::uint32_t id, const std::string& name) {
    CameraEntry entry{};
    entry.id = id;
    // A longer name is cut; the last byte stays 0 from the initialisation above, so the name is
    // always terminated.
    std::memcpy(entry.name, name.data(), std::min(name.size(), sizeof entry.name - 1));
    return entry;
}

} // namespace recording_camera

using recording_camera::record;
using recording_camera::state;

extern "C" {

const char* zel_cam_get_version(void) {
    record("get_version");
    const auto& version = state().config.version;
    // The pointer leads into the shared state and holds until reset() replaces the version.
    return version ? version->c_str() : nullptr;
}

const CameraEntry* zel_cam_enumerate_cameras(uint64_t* count) {
    record("enumerate_cameras");
    const auto& config = state().config;
    // The count is stored even when null is returned below; without store_count the caller's
    // variable stays untouched.
    if (config.store_count) *count = config.count.value_or(config.cameras.size());
    if (config.null_list || config.cameras.empty()) return nullptr;
    return config.cameras.data();
}

int32_t zel_cam_register(const char* library_path) {
    // The path is appended to a string, so it must not be null.
    record(std::string("register ") + library_path);
    return state().config.result;
}

int32_t zel_cam_unregister(void) {
    record("unregister");
    return state().config.result;
}

int32_t zel_cam_select_camera(uint32_t id) {
    record("select_camera " + std::to_string(id));
    return state().config.result;
}

int32_t zel_cam_set_blur_level(int32_t level) {
    record("set_blur_level " + std::to_string(level));
    return state().config.result;
}

int32_t zel_cam_set_bg_image(const char* path) {
    record(std::string("set_bg_image ") + path);
    return state().config.result;
}

int32_t zel_cam_can_blur(void) {
    record("can_blur");
    return state().config.can_blur;
}

} // extern "C"

// The virtual camera with a live source behind it, end to end under Wine:
// our camera and the test video input device registered for the machine,
// the device selected with `zelcam.exe -d=` by its position in `-e`, our
// camera bound by its name and streamed into our sink (and by camera_host.exe
// in a process of its own). The frames are read back as a person sees them
// and compared with the source's frame, converted the same way: inside the
// person (boxes well inside the astronaut's face and suit) and in the room
// (the striped wall on both sides of the photo). One frame of each case is
// saved as a PNG in live_frames/ of the build tree.
#define STRSAFE_NO_DEPRECATE
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera_identity.h"
#include "camera_settings.h"
#include "camera_list.h"
#include "capture_graph.h"
#include "child_process.h"
#include "cpu_features.h"
#include "cutout_scoring.h"
#include "device_stream.h"
#include "expected_frames.h"
#include "owner_lock_win.h"
#include "reference_files.h"
#include "frame_block.h"
#include "frame_readback.h"
#include "live_frame.h"
#include "render.h"
#include "saved_setting.h"
#include "shared_view_win.h"
#include "source_environment.h"
#include "test_files.h"
#include "test_source_control.h"
#include "wic_files.h"
#include "wide_text.h"

using namespace camera_host;
using zelcam::picture::FrameFormat;
using zelcam::picture::Image;
using zelcam::picture::PixelFormat;
using test_source::second_source_library;
using test_source::source_library;

namespace {

const FrameFormat output{PixelFormat::rgb32, 1280, 720};

// How long a change may take to show: the feed retries once a second and
// takes half a second to call a silent device dead; a mask needs a few
// inferences. Generous, as a loaded machine runs all of this under Wine.
constexpr auto change_time = std::chrono::seconds(4);

std::string tool() { return test_support::own_folder() + "zelcam.exe"; }
std::wstring camera_library() { return widen(test_support::own_folder() + "zelcam.dll"); }

std::wstring picture_file(const char* name) {
    return test_support::windows_path(std::string(ZELCAM_TEST_PICTURES) + "/" + name);
}

struct Shared {
    std::unique_ptr<test_support::TempFolder> scratch;
    SavedSettings saved; // put back when the program ends
    test_source::Counters counters; // held open, so counts outlive the hosts
    test_source::Counters second_counters{test_source::second_device};
    Image person_room;
    Image backdrop;
    Image builtin;
    std::map<std::string, Box> regions;
    std::string source_id; // the test device's position in `zelcam.exe -e`
    std::string second_id; // the second test device's, which plays the photo mirrored
    std::string own_id;    // our camera's
};
Shared* shared = nullptr;

std::map<std::string, Box> read_regions(const std::string& path) {
    std::map<std::string, Box> regions;
    std::ifstream in(path);
    std::string name;
    Box box;
    while (in >> name >> box.x0 >> box.y0 >> box.x1 >> box.y1) regions[name] = box;
    return regions;
}

// `frame` mirrored left to right.
RgbFrame mirrored(const RgbFrame& frame) {
    RgbFrame out = frame;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            std::memcpy(&out.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) +
                                  static_cast<std::size_t>(frame.width - 1 - x)) * 3],
                        frame.at(x, y), 3);
    return out;
}

test_support::ProcessResult run_tool(const std::vector<std::string>& args) {
    return test_support::run_process(tool(), args, {}, shared->scratch->path());
}

void tool_ok(const std::vector<std::string>& args) {
    const auto result = run_tool(args);
    ASSERT_EQ(result.exit_code, 0u) << args.front() << ": " << result.out << result.err;
}

class LiveEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        shared = new Shared;
        shared->scratch = std::make_unique<test_support::TempFolder>();
        ASSERT_TRUE(shared->counters.valid() && shared->second_counters.valid());
        ASSERT_EQ(test_source::register_source(camera_library()), S_OK);
        ASSERT_EQ(test_source::register_source(source_library()), S_OK);
        ASSERT_EQ(test_source::register_source(second_source_library()), S_OK);
        ASSERT_TRUE(test_source::clear_settings());
        ASSERT_TRUE(test_source::write_picture(picture_file("person_room.png")));

        for (auto [name, image] : {std::pair{"person_room.png", &shared->person_room},
                                   std::pair{"backdrop.png", &shared->backdrop}}) {
            auto decoded = decode_picture(picture_file(name));
            ASSERT_TRUE(decoded.has_value()) << name;
            *image = std::move(*decoded);
        }
        // The second device's picture: the photo mirrored left to right.
        RgbFrame mirror = mirrored(rgb_of(shared->person_room));
        const std::wstring mirror_path = shared->scratch->path().wstring() + L"\\person_room_mirrored.png";
        ASSERT_TRUE(write_png(mirror_path, mirror.width, mirror.height, mirror.rgb));
        ASSERT_TRUE(test_source::clear_settings(test_source::second_device));
        ASSERT_TRUE(test_source::write_picture(mirror_path, test_source::second_device));

        auto builtin = decode_picture(test_support::windows_path(ZELCAM_BUILTIN_PICTURE));
        ASSERT_TRUE(builtin.has_value());
        shared->builtin = std::move(*builtin);
        shared->regions = read_regions(std::string(ZELCAM_TEST_PICTURES) + "/regions.txt");
        ASSERT_EQ(shared->regions.size(), 4u);

        const auto listed = run_tool({"-e"});
        ASSERT_EQ(listed.exit_code, 0u);
        shared->source_id = listed_id(listed.out, test_source::friendly_name);
        shared->second_id = listed_id(listed.out, test_source::second_device.friendly_name);
        shared->own_id = listed_id(listed.out, ZELCAM_CAMERA_FRIENDLY_NAME);
        ASSERT_FALSE(shared->source_id.empty()) << listed.out;
        ASSERT_FALSE(shared->second_id.empty()) << listed.out;
        ASSERT_FALSE(shared->own_id.empty()) << listed.out;
    }
    void TearDown() override {
        test_source::clear_settings();
        test_source::clear_settings(test_source::second_device);
        test_source::unregister_source(second_source_library());
        test_source::unregister_source(source_library());
        test_source::unregister_source(camera_library());
        delete shared;
        shared = nullptr;
        CoUninitialize();
    }
};
const auto* const environment = testing::AddGlobalTestEnvironment(new LiveEnvironment);

// ---- Looking at frames ----

// The source's frame `shift` as the camera sees it: in the format the device
// streams now, decoded as the camera decodes a webcam's frame, and covering
// our output frame.
RgbFrame source_seen(int shift) {
    FrameFormat format = shared->counters.read().format;
    if (format.width <= 0) format = {PixelFormat::yuy2, output.width, output.height};
    return rgb_of(test_source::frame_as_taken(shared->person_room, format, output.width, output.height, shift));
}

// Mean absolute difference between horizontal neighbours in `box`: high for
// the striped wall, near zero once it is blurred.
double roughness(const RgbFrame& frame, const Box& box) {
    double sum = 0;
    std::size_t count = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x + 1 < box.x1; ++x) {
            for (int c = 0; c < 3; ++c) sum += std::abs(int{frame.at(x + 1, y)[c]} - int{frame.at(x, y)[c]});
            count += 3;
        }
    return count > 0 ? sum / static_cast<double>(count) : 0;
}

// The person's boxes, a margin inside their outline (the mask's feathered
// edge stays out); the room's, clear of the photo.
Box region(const char* name) { return shared->regions.at(name); }
Box room_left() { return region("room_left").inset(16); }
Box room_right() { return region("room_right").inset(16); }

// What one frame shows, against the source's frame.
struct Look {
    double face = 0;       // mean difference from the source in the face
    double suit = 0;       // and in the suit
    double room = 0;       // in the room, both sides
    double roughness = 0;  // of the room in the frame
    double source_roughness = 0;
};

std::ostream& operator<<(std::ostream& out, const Look& look) {
    return out << "face " << look.face << ", suit " << look.suit << ", room " << look.room << ", room roughness "
               << look.roughness << " (source " << look.source_roughness << ")";
}

Look look_at(const RgbFrame& frame, const RgbFrame& source) {
    Look look;
    look.face = mean_difference(frame, source, region("face"));
    look.suit = mean_difference(frame, source, region("suit"));
    look.room = (mean_difference(frame, source, room_left()) + mean_difference(frame, source, room_right())) / 2;
    look.roughness = (roughness(frame, room_left()) + roughness(frame, room_right())) / 2;
    look.source_roughness = (roughness(source, room_left()) + roughness(source, room_right())) / 2;
    return look;
}

// The person's pixels are the source's, converted: YUV rounding only.
constexpr double kept_limit = 4.0;
bool person_kept(const Look& look) { return look.face <= kept_limit && look.suit <= kept_limit; }
// The stripes blurred away: about 25 from the source on average.
bool room_blurred(const Look& look) {
    return look.room >= 10.0 && look.roughness <= 0.25 * look.source_roughness;
}

std::vector<std::uint8_t> picture_frame(const Image& picture, int level) {
    std::vector<std::uint8_t> bytes(zelcam::picture::frame_bytes(output));
    zelcam::picture::render_frame(picture, level, output, bytes.data());
    return bytes;
}

// Saves a frame as live_frames/<name>.png in the build tree.
void save_png(const std::string& name, const RgbFrame& frame) {
    EXPECT_TRUE(save_frame_png(widen(test_support::own_folder() + "..\\live_frames"), name, frame)) << name;
}

// ---- Streaming our camera ----

struct CameraStream : DeviceStream {
    HRESULT open() {
        return DeviceStream::open(ZELCAM_CAMERA_FRIENDLY_NAME, ConnectWay::render_stream,
                                  {subtype_named("RGB32"), output.width, output.height});
    }
    // Opens and runs the graph; the first answer other than S_OK, else S_OK.
    HRESULT start() {
        const HRESULT result = open();
        return result != S_OK ? result : graph.run();
    }

    std::vector<std::uint8_t> newest() { return sink->record().newest; }

    RgbFrame seen; // the last frame wait_live looked at, read back
    Look look;     // what it showed

    // Polls the newest frame until `done` says so; the last frame seen, and
    // whether `done` held before `timeout`.
    bool wait_until(const std::function<bool(const std::vector<std::uint8_t>&)>& done,
                    std::chrono::milliseconds timeout, std::vector<std::uint8_t>& last) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        sink->wait_for_samples(1, timeout);
        for (;;) {
            last = newest();
            if (last.size() == zelcam::picture::frame_bytes(output) && done(last)) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Waits for a frame that keeps the person and shows the room by
    // `room_ok` (of the second device, which plays the photo mirrored, when
    // `second`); the last frame seen, read back, in `seen` and what it showed
    // in `look`.
    bool wait_live(const std::function<bool(const RgbFrame&, const Look&)>& room_ok,
                   std::chrono::milliseconds timeout = change_time, bool second = false) {
        std::vector<std::uint8_t> last;
        const bool ok = wait_until(
            [&](const std::vector<std::uint8_t>& bytes) {
                seen = read_back(bytes.data(), output, true);
                look = look_at(second ? mirrored(seen) : seen, source_seen(0));
                return person_kept(look) && room_ok(seen, look);
            },
            timeout, last);
        if (!last.empty()) seen = read_back(last.data(), output, true);
        return ok;
    }

    // Waits for the frame of the picture: `picture` at `level`, exactly as
    // the camera renders it without a live source.
    bool wait_picture(const Image& picture, int level, std::chrono::milliseconds timeout = change_time) {
        const auto expected = picture_frame(picture, level);
        std::vector<std::uint8_t> last;
        return wait_until([&](const std::vector<std::uint8_t>& bytes) { return bytes == expected; }, timeout, last);
    }
};

void select_source() { tool_ok({"-d=" + shared->source_id}); }

// The settings of one case: the device playing `mode`, selected, at `level`
// with `background` (empty: none).
void set_up(test_source::Mode mode, int level, const std::wstring& background) {
    ASSERT_TRUE(test_source::write_mode(mode));
    tool_ok({"-d=" + shared->source_id, "-b=" + std::to_string(level), "-bg=" + narrow(background)});
}

auto blurred_room = [](const RgbFrame&, const Look& look) { return room_blurred(look); };

// ---- The cases ----

TEST(LiveCamera, BlurKeepsThePersonAndBlursTheRoom) {
    set_up(test_source::Mode::photo, 5, L"");
    CameraStream stream;
    ASSERT_EQ(stream.start(), S_OK);
    EXPECT_TRUE(stream.wait_live(blurred_room)) << stream.look;
    std::ostringstream seen_text;
    seen_text << stream.look;
    std::printf("level 5: %s\n", seen_text.str().c_str());
    save_png("blur_5", stream.seen);
}

TEST(LiveCamera, APictureReplacesTheRoomAndThePersonStays) {
    set_up(test_source::Mode::photo, 0, picture_file("backdrop.png"));
    const RgbFrame backdrop = rgb_of(zelcam::picture::cover(shared->backdrop, output.width, output.height));
    CameraStream stream;
    ASSERT_EQ(stream.start(), S_OK);
    double off_picture = 0;
    EXPECT_TRUE(stream.wait_live(
        [&](const RgbFrame& frame, const Look&) {
            off_picture = (mean_difference(frame, backdrop, room_left()) + mean_difference(frame, backdrop, room_right())) / 2;
            return off_picture <= 3.0;
        }))
        << stream.look << ", room against the picture " << off_picture;
    std::printf("picture: face %.2f, suit %.2f, room against the picture %.2f\n", stream.look.face, stream.look.suit,
                off_picture);
    save_png("picture", stream.seen);
}

TEST(LiveCamera, LevelZeroWithoutPictureIsTheSourcesFrame) {
    set_up(test_source::Mode::photo, 0, L"");
    CameraStream stream;
    ASSERT_EQ(stream.start(), S_OK);
    const Box whole{0, 0, output.width, output.height};
    double difference = 0;
    std::vector<std::uint8_t> last;
    EXPECT_TRUE(stream.wait_until(
        [&](const std::vector<std::uint8_t>& bytes) {
            difference = mean_difference(read_back(bytes.data(), output, true), source_seen(0), whole);
            return difference <= 1.5;
        },
        change_time, last))
        << "mean difference " << difference;
    std::printf("level 0: mean difference from the source %.3f\n", difference);
    if (!last.empty()) save_png("level_0", read_back(last.data(), output, true));
}

// The person moves 4 pixels a frame: each frame's face matches the source's
// at some shift of the moving picture, and the shifts seen change.
TEST(LiveCamera, TheKeptRegionFollowsTheMovingPerson) {
    set_up(test_source::Mode::moving, 5, L"");
    CameraStream stream;
    ASSERT_EQ(stream.start(), S_OK);
    const RgbFrame source = source_seen(0);
    // The face, narrowed by a lag of a few frames of the mask either way.
    Box face = region("face");
    face.x0 += 16;
    face.x1 -= 16;
    std::vector<int> shifts;
    RgbFrame seen;
    double worst = 0;
    const auto end = std::chrono::steady_clock::now() + change_time;
    while (shifts.size() < 12 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        const auto bytes = stream.newest();
        if (bytes.size() != zelcam::picture::frame_bytes(output)) continue;
        seen = read_back(bytes.data(), output, true);
        int best_shift = 0;
        double best = 1e9;
        for (int shift = 0; shift <= 160; shift += 4) {
            const double difference = mean_difference(seen, source, {face.x0 + shift, face.y0, face.x1 + shift, face.y1},
                                                      -shift);
            if (difference < best) best = difference, best_shift = shift;
        }
        if (best > kept_limit) continue; // no person yet (no mask), or the mask behind
        worst = std::max(worst, best);
        shifts.push_back(best_shift);
    }
    ASSERT_GE(shifts.size(), 8u) << "frames that kept the face at some shift";
    std::sort(shifts.begin(), shifts.end());
    const auto distinct = std::unique(shifts.begin(), shifts.end()) - shifts.begin();
    EXPECT_GE(distinct, 4) << "the kept face did not move";
    save_png("moving", seen);
}

// The device deselected, gone or silent: the picture (the built-in one here,
// at the level) within a few seconds, frames all the while; back again:
// live again.
struct Fallback {
    const char* name;
    std::function<void()> lose;
    std::function<void()> restore;
};

void PrintTo(const Fallback& fallback, std::ostream* out) { *out << fallback.name; }

class Fallbacks : public testing::TestWithParam<Fallback> {};

TEST_P(Fallbacks, ShowThePictureThenTheSourceAgain) {
    set_up(test_source::Mode::photo, 5, L"");
    CameraStream stream;
    ASSERT_EQ(stream.start(), S_OK);
    ASSERT_TRUE(stream.wait_live(blurred_room)) << stream.look;

    const std::size_t before = stream.sink->samples().size();
    GetParam().lose();
    EXPECT_TRUE(stream.wait_picture(shared->builtin, 5));
    std::vector<std::uint8_t> last = stream.newest();
    if (!last.empty()) save_png(std::string("lost_") + GetParam().name, read_back(last.data(), output, true));
    // Frames kept coming while the source was lost: no gap of more than a
    // few frame intervals from the loss until a while after the picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto samples = stream.sink->samples();
    ASSERT_GE(samples.size(), before + 10);
    std::uint64_t longest_gap_us = 0;
    for (std::size_t i = before + 1; i < samples.size(); ++i)
        longest_gap_us = std::max(longest_gap_us, samples[i].arrival_us - samples[i - 1].arrival_us);
    EXPECT_LE(longest_gap_us, 250000u);

    GetParam().restore();
    EXPECT_TRUE(stream.wait_live(blurred_room)) << stream.look;
}

void deselect_empty_position() { tool_ok({"-d=99"}); }
void deselect_own_camera() { tool_ok({"-d=" + shared->own_id}); }
void stall() { ASSERT_TRUE(test_source::write_mode(test_source::Mode::stall)); }
void play_photo() { ASSERT_TRUE(test_source::write_mode(test_source::Mode::photo)); }
// Unplugged: no longer registered, and the instance already open falls
// silent, as a webcam pulled out does.
void unplug() {
    ASSERT_EQ(test_source::unregister_source(source_library()), S_OK);
    stall();
}
void plug_in() {
    ASSERT_EQ(test_source::register_source(source_library()), S_OK);
    play_photo();
}

INSTANTIATE_TEST_SUITE_P(LostSources, Fallbacks,
                         testing::Values(Fallback{"deselected", deselect_empty_position, select_source},
                                         Fallback{"own_camera_selected", deselect_own_camera, select_source},
                                         Fallback{"stalled", stall, play_photo},
                                         Fallback{"unplugged", unplug, plug_in}),
                         [](const testing::TestParamInfo<Fallback>& row) { return std::string(row.param.name); });

// A source missing (not registered) or busy (another program holds it:
// it refuses to start) when the host starts: the picture from the first
// frames on; once it is there, live.
class AtTheStart : public testing::TestWithParam<bool> {};

TEST_P(AtTheStart, AMissingOrBusySourceIsPickedUpLater) {
    const bool missing = GetParam();
    set_up(missing ? test_source::Mode::photo : test_source::Mode::fail, 5, L"");
    if (missing) {
        ASSERT_EQ(test_source::unregister_source(source_library()), S_OK);
    }
    CameraStream stream;
    ASSERT_EQ(stream.start(), S_OK);
    EXPECT_TRUE(stream.wait_picture(shared->builtin, 5));
    if (missing) {
        ASSERT_EQ(test_source::register_source(source_library()), S_OK);
    }
    play_photo();
    EXPECT_TRUE(stream.wait_live(blurred_room)) << stream.look;
    save_png(missing ? "found_later" : "free_later", stream.seen);
}

INSTANTIATE_TEST_SUITE_P(Sources, AtTheStart, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& row) { return row.param ? "missing" : "busy"; });

// ---- Other hosts in processes of their own ----

// camera_host.exe streaming our camera (`stream`, 1280x720 RGB32), saving its
// newest frame when it ends; the 32-bit one of the 32-bit tree with `bits32`.
struct Host {
    std::filesystem::path saved, out, err;
    test_support::ChildProcess child;

    Host(const std::string& name, int frames, bool bits32 = false) {
        const auto folder = shared->scratch->path();
        saved = folder / (name + ".bin");
        out = folder / (name + ".out");
        err = folder / (name + ".err");
        const std::string program =
            test_support::own_folder() + (bits32 ? "..\\bits32\\bin\\camera_host.exe" : "camera_host.exe");
        child = test_support::start_process(program,
                                            {"stream", "--format", "RGB32", "--size", "1280x720", "--frames",
                                             std::to_string(frames), "--save", saved.string()},
                                            {}, out, err);
    }
    ~Host() {
        if (child.started() && WaitForSingleObject(child.process.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(child.process.get(), 1);
            WaitForSingleObject(child.process.get(), 5000);
        }
    }
    std::string printed() const { return test_support::read_file(out) + test_support::read_file(err); }

    // Waits for it to end (bounded); its exit status, 259 while it runs.
    DWORD finish(DWORD timeout_ms = 30000) {
        WaitForSingleObject(child.process.get(), timeout_ms);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(child.process.get(), &code);
        return code;
    }
    // What its last frame showed (taken as the second device's when
    // `second`); face and suit at their worst when it saved none.
    Look look(bool second = false) const {
        const std::string bytes = test_support::read_file(saved);
        if (bytes.size() != zelcam::picture::frame_bytes(output)) return Look{1e9, 1e9, 0, 0, 0};
        const RgbFrame seen = read_back(reinterpret_cast<const std::uint8_t*>(bytes.data()), output, true);
        return look_at(second ? mirrored(seen) : seen, source_seen(0));
    }
    // The user and kernel time the process reported for itself when its
    // stream ended (its "cpu" line), in seconds; -1 without one.
    double cpu_seconds() const {
        std::istringstream lines(test_support::read_file(out));
        std::string word;
        double seconds = -1;
        while (lines >> word)
            if (word == "cpu") lines >> seconds;
        return seconds;
    }
};

// Polls `done` every 10 ms for at most `timeout`.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The largest interval between frames that arrived after `from` (a count of
// the sink's samples), in microseconds.
std::uint64_t longest_gap_us(CameraStream& stream, std::size_t from) {
    const auto samples = stream.sink->samples();
    std::uint64_t longest = 0;
    for (std::size_t i = from + 1; i < samples.size(); ++i)
        longest = std::max(longest, samples[i].arrival_us - samples[i - 1].arrival_us);
    return longest;
}

// The device as most webcams are, held by one stream at a time: the camera
// opens it once for every host of the session (this process and
// camera_host.exe, 64- or 32-bit), and each shows the person; not before
// Run, not after Stop.
class TwoHosts : public testing::TestWithParam<bool> {};

TEST_P(TwoHosts, OneOpenOfTheSourceAndBothShowThePerson) {
    const bool bits32 = GetParam();
    if (bits32 && GetFileAttributesA((test_support::own_folder() + "..\\bits32\\bin\\camera_host.exe").c_str()) ==
                      INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "no 32-bit tree built";
    }
    // zelcam32.dll registered for the machine's 32-bit view by the 32-bit
    // regsvr32 (its own DllRegisterServer), for the 32-bit host to find.
    const std::string library32 = test_support::own_folder() + "zelcam32.dll";
    const auto regsvr32 = [&](bool remove) {
        std::vector<std::string> args{"/s"};
        if (remove) args.push_back("/u");
        args.push_back(library32);
        return test_support::run_process("C:\\windows\\syswow64\\regsvr32.exe", args, {}, shared->scratch->path());
    };
    struct Unregister {
        std::function<void()> undo;
        ~Unregister() {
            if (undo) undo();
        }
    } unregister;
    if (bits32) {
        const auto registered = regsvr32(false);
        ASSERT_EQ(registered.exit_code, 0u) << registered.out << registered.err;
        unregister.undo = [&] { regsvr32(true); };
    }
    set_up(test_source::Mode::single, 5, L"");
    CameraStream stream;
    ASSERT_EQ(stream.open(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(shared->counters.read().held, 0) << "open before Run";
    ASSERT_EQ(stream.graph.run(), S_OK);
    ASSERT_TRUE(stream.wait_live(blurred_room)) << stream.look;
    // On a loaded machine the feed may just be reopening a device it found
    // silent for a second; it is open again within its retry interval.
    EXPECT_TRUE(wait_for([] { return shared->counters.read().held == 1; }, std::chrono::milliseconds(1500)));

    Host host(bits32 ? "host32" : "host", 150, bits32);
    ASSERT_TRUE(host.child.started());
    long most = 0;
    while (WaitForSingleObject(host.child.process.get(), 20) == WAIT_TIMEOUT)
        most = std::max(most, shared->counters.read().held);
    EXPECT_EQ(host.finish(), 0u) << host.printed();
    EXPECT_EQ(most, 1) << "the device opened more than once";

    EXPECT_TRUE(stream.wait_live(blurred_room)) << stream.look;
    const Look host_look = host.look();
    EXPECT_TRUE(person_kept(host_look) && room_blurred(host_look)) << host_look;

    ASSERT_EQ(stream.graph.stop(), S_OK);
    EXPECT_TRUE(wait_for([] { return shared->counters.read().held == 0; }, std::chrono::seconds(2)))
        << "still open after Stop";
}

INSTANTIATE_TEST_SUITE_P(Hosts, TwoHosts, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& row) { return row.param ? "bits64_and_32" : "bits64"; });

// The newest frame of the session's block as a reader sees it: the frame's
// number and the owner's inference count up to it; nullopt while there is
// no block or no frame.
std::optional<std::pair<std::uint64_t, std::uint64_t>> published_and_inferred() {
    namespace sharing = zelcam_camera::sharing;
    const sharing::SharedView view(sharing::SharedView::Access::read);
    if (view.data() == nullptr) return std::nullopt;
    sharing::SharedFrame frame;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto read = sharing::read_newest(view.data(), view.size(), 0, frame);
        if (read == sharing::ReadResult::fresh) return std::pair{frame.number, frame.inferences};
        if (read != sharing::ReadResult::torn) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

// The "threads" line a host printed: its threads begun in the camera
// library just before it stopped; -1 without one.
long library_threads(const Host& host) {
    std::istringstream lines(test_support::read_file(host.out));
    std::string word;
    long threads = -1;
    while (lines >> word)
        if (word == "threads") lines >> threads;
    return threads;
}

// Two hosts (camera_host.exe) streaming the moving person, so that no frame
// is like the one before: the model runs once per webcam frame in all, in
// the owner (its inference count, carried with each shared frame, against
// the frames it published), and not at all in the reader, which runs the
// owner's library threads less the model's.
TEST(LiveCamera, TheModelRunsOncePerWebcamFrameWithTwoHosts) {
    set_up(test_source::Mode::moving, 5, L"");
    Host owner("inferring", 300);
    ASSERT_TRUE(owner.child.started());
    ASSERT_TRUE(wait_for([] { return shared->counters.read().streaming == 1; }, std::chrono::seconds(10)))
        << owner.printed();
    // Its model loaded and inferring before the reader starts.
    ASSERT_TRUE(wait_for(
        [] {
            const auto seen = published_and_inferred();
            return seen && seen->second > 0;
        },
        std::chrono::seconds(10)));
    Host reader("reading", 150);
    ASSERT_TRUE(reader.child.started());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto first = published_and_inferred();
    long most = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        most = std::max(most, shared->counters.read().streaming);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto last = published_and_inferred();
    const bool both_ran = WaitForSingleObject(owner.child.process.get(), 0) == WAIT_TIMEOUT &&
                          WaitForSingleObject(reader.child.process.get(), 0) == WAIT_TIMEOUT;
    EXPECT_EQ(reader.finish(), 0u) << reader.printed();
    EXPECT_EQ(owner.finish(), 0u) << owner.printed();
    ASSERT_TRUE(both_ran) << "a host ended before the counts were read";
    ASSERT_TRUE(first && last);
    EXPECT_EQ(most, 1) << "the device opened more than once";

    const std::uint64_t published = last->first - first->first;
    const std::uint64_t inferred = last->second - first->second;
    std::printf("two hosts: %llu webcam frames published, %llu inferences\n",
                static_cast<unsigned long long>(published), static_cast<unsigned long long>(inferred));
    ASSERT_GE(published, 30u) << "frames did not flow";
    // One inference may be under way at either end of the span.
    EXPECT_LE(inferred, published + 1);
    EXPECT_GT(static_cast<double>(inferred), 0.8 * static_cast<double>(published));

    const long owner_threads = library_threads(owner);
    const long reader_threads = library_threads(reader);
    std::printf("library threads: owner %ld, reader %ld\n", owner_threads, reader_threads);
    EXPECT_GE(reader_threads, 2) << "streaming and frames: " << reader.printed();
    EXPECT_EQ(owner_threads, reader_threads + 1) << "the owner's model thread, and none in the reader";
}

// The owner (camera_host.exe, started first) killed mid-stream: this host,
// which read its frames, opens the device within 1.5 s and keeps the
// person, with no gap in its frames over 250 ms.
TEST(LiveCamera, TheOwnerKilledAnotherHostTakesOverWithinTheBound) {
    set_up(test_source::Mode::single, 5, L"");
    Host owner("owner", 100000);
    ASSERT_TRUE(owner.child.started());
    ASSERT_TRUE(wait_for([] { return shared->counters.read().streaming == 1; }, std::chrono::seconds(10)))
        << owner.printed();
    CameraStream stream;
    ASSERT_EQ(stream.start(), S_OK);
    ASSERT_TRUE(stream.wait_live(blurred_room)) << stream.look;
    EXPECT_EQ(shared->counters.read().streaming, 1) << "the reader opened the device";

    const std::size_t before = stream.sink->samples().size();
    ASSERT_TRUE(TerminateProcess(owner.child.process.get(), 9));
    ASSERT_EQ(WaitForSingleObject(owner.child.process.get(), 5000), WAIT_OBJECT_0);
    const auto killed = std::chrono::steady_clock::now();
    const long frames = shared->counters.read().frames;
    EXPECT_TRUE(wait_for([&] { return shared->counters.read().frames > frames; }, std::chrono::seconds(3)));
    const auto took_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count();
    std::printf("takeover: the device's frames again %lld ms after the owner was killed\n",
                static_cast<long long>(took_ms));
    EXPECT_LE(took_ms, 1500);
    EXPECT_TRUE(stream.wait_live(blurred_room)) << stream.look;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(longest_gap_us(stream, before), 250000u);
    save_png("taken_over", stream.seen);
}

// The owner stops first (its stream ends by itself): the device closes
// there and opens here, and the person stays.
TEST(LiveCamera, TheOwnerStopsFirstAndTheOtherKeepsThePerson) {
    set_up(test_source::Mode::single, 5, L"");
    Host owner("first", 120);
    ASSERT_TRUE(owner.child.started());
    ASSERT_TRUE(wait_for([] { return shared->counters.read().held == 1; }, std::chrono::seconds(10)))
        << owner.printed();
    CameraStream stream;
    ASSERT_EQ(stream.start(), S_OK);
    ASSERT_TRUE(stream.wait_live(blurred_room)) << stream.look;
    const std::size_t before = stream.sink->samples().size();
    EXPECT_EQ(owner.finish(), 0u) << owner.printed();
    EXPECT_TRUE(wait_for([] { return shared->counters.read().held == 1; }, std::chrono::milliseconds(1500)));
    EXPECT_TRUE(stream.wait_live(blurred_room)) << stream.look;
    EXPECT_EQ(shared->counters.read().held, 1);
    EXPECT_LE(longest_gap_us(stream, before), 250000u);
}

// A change of -d= while three hosts stream (this one and two
// camera_host.exe): all move to the second device (which plays the photo
// mirrored) together, the first device closed, the second open once.
TEST(LiveCamera, AChangeOfDeviceMovesEveryHost) {
    const test_source::Device& second_device = test_source::second_device;
    set_up(test_source::Mode::single, 5, L"");
    ASSERT_TRUE(test_source::write_mode(test_source::Mode::single, second_device));
    CameraStream stream;
    ASSERT_EQ(stream.start(), S_OK);
    ASSERT_TRUE(stream.wait_live(blurred_room)) << stream.look;
    const Look first_as_second = look_at(mirrored(stream.seen), source_seen(0));
    ASSERT_FALSE(person_kept(first_as_second)) << "the first device's frame passes for the second's: " << first_as_second;
    Host first("moved_1", 300);
    Host second("moved_2", 300);
    ASSERT_TRUE(first.child.started() && second.child.started());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto changed = std::chrono::steady_clock::now();
    tool_ok({"-d=" + shared->second_id});
    EXPECT_TRUE(stream.wait_live(blurred_room, change_time, true)) << stream.look;
    std::printf("device changed: the second device's person here after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - changed)
                                           .count()));
    EXPECT_TRUE(wait_for([] { return shared->counters.read().held == 0; }, std::chrono::seconds(2)))
        << "the old device still open";
    long most = 0;
    for (Host* host : {&first, &second}) {
        while (WaitForSingleObject(host->child.process.get(), 20) == WAIT_TIMEOUT)
            most = std::max(most, shared->second_counters.read().held);
    }
    EXPECT_EQ(most, 1) << "the second device opened more than once, or not at all";
    EXPECT_EQ(first.finish(), 0u) << first.printed();
    EXPECT_EQ(second.finish(), 0u) << second.printed();
    for (const Host* host : {&first, &second}) {
        const Look look = host->look(true);
        EXPECT_TRUE(person_kept(look) && room_blurred(look)) << look;
    }
    // One of the hosts may have owned the device: this one takes it over.
    EXPECT_TRUE(wait_for([] { return shared->second_counters.read().held == 1; }, std::chrono::milliseconds(1500)));
    EXPECT_TRUE(stream.wait_live(blurred_room, change_time, true)) << stream.look;
    EXPECT_EQ(shared->counters.read().held, 0);
    save_png("moved_to_second", stream.seen);
}

// One, two and four hosts streaming at once, none of them this process:
// each shows the person, the device is open once, and each prints the CPU
// time it took (the README's figures).
TEST(LiveCamera, OneTwoAndFourHostsEachShowThePerson) {
    set_up(test_source::Mode::single, 5, L"");
    constexpr int frames = 150;
    // First one host with no webcam selected: the cost of the host itself
    // and of the picture's frames, against which the others compare.
    {
        tool_ok({"-d=99"});
        Host alone("picture_only", frames);
        ASSERT_TRUE(alone.child.started());
        EXPECT_EQ(alone.finish(), 0u) << alone.printed();
        std::printf("no webcam, 1 host, CPU seconds for %d frames: %.2f\n", frames, alone.cpu_seconds());
        select_source();
    }
    for (const int count : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << count << " hosts");
        std::vector<std::unique_ptr<Host>> hosts;
        for (int i = 0; i < count; ++i) {
            hosts.push_back(std::make_unique<Host>("host" + std::to_string(count) + "_" + std::to_string(i), frames));
            ASSERT_TRUE(hosts.back()->child.started());
            // The first is the owner, the others start once its frames flow.
            if (i == 0) {
                ASSERT_TRUE(wait_for([] { return shared->counters.read().held == 1; }, std::chrono::seconds(10)));
            }
        }
        long most = 0;
        for (auto& host : hosts) {
            while (WaitForSingleObject(host->child.process.get(), 20) == WAIT_TIMEOUT)
                most = std::max(most, shared->counters.read().held);
        }
        EXPECT_EQ(most, 1);
        std::printf("%d hosts, CPU seconds for %d frames:", count, frames);
        for (auto& host : hosts) {
            EXPECT_EQ(host->finish(), 0u) << host->printed();
            const Look look = host->look();
            EXPECT_TRUE(person_kept(look) && room_blurred(look)) << look;
            std::printf(" %.2f", host->cpu_seconds());
        }
        std::printf("\n");
        EXPECT_TRUE(wait_for([] { return shared->counters.read().held == 0; }, std::chrono::seconds(3)));
    }
}

// This process plays the owner of the session's webcam and writes into the
// shared block what a careless or hostile program might: our camera, a
// reader, shows the picture (never a crash, frames all the while) whenever
// the block is not one it can trust, and the person when it is. Freed, the
// camera takes the webcam itself. The layout offsets are frame_block.cpp's.
TEST(LiveCamera, AHostileSharedBlockGivesThePicture) {
    namespace sharing = zelcam_camera::sharing;
    set_up(test_source::Mode::photo, 5, L"");
    const std::uint64_t device = sharing::device_key(zelcam_camera::read_settings().camera_device);
    const FrameFormat sent{PixelFormat::yuy2, 1280, 720};
    const std::vector<std::uint8_t> frame = test_source::expected_frame(shared->person_room, sent, 0);
    const std::vector<float> all_person(static_cast<std::size_t>(zelcam::picture::mask_width) *
                                            zelcam::picture::mask_height,
                                        1.0f);
    constexpr std::size_t slot_bytes = 64 + 256 * 144 * 4 * (1 + 3) + 1920 * 1080 * 4; // header, mask, guide, frame
    const auto put32 = [](std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); };
    const auto newest_slot = [&](std::uint8_t* block) {
        std::uint32_t newest = 0;
        std::memcpy(&newest, block + 20, 4);
        return block + 64 + (newest % 2) * slot_bytes;
    };
    struct Case {
        const char* name;
        std::function<void(std::uint8_t*)> spoil; // null: the block as the owner writes it
    };
    const Case cases[] = {
        {"valid", nullptr},
        {"newer_version", [&](std::uint8_t* b) { put32(b + 4, sharing::layout_version + 1); }},
        {"slot_size", [&](std::uint8_t* b) { put32(b + 12, 64); }},
        {"width", [&](std::uint8_t* b) { put32(newest_slot(b) + 8, 100000); }},
        {"frame_bytes", [&](std::uint8_t* b) { put32(newest_slot(b) + 16, 0xFFFFFF00u); }},
        {"sequence_odd", [&](std::uint8_t* b) { put32(newest_slot(b), 0x7FFFFFFFu); }},
        {"garbage", [&](std::uint8_t* b) { std::memset(b, 0xA5, 64 + 64); }},
    };

    sharing::OwnerLock owner;
    ASSERT_TRUE(owner.try_take());
    sharing::SharedView view(sharing::SharedView::Access::write);
    ASSERT_NE(view.data(), nullptr);
    ASSERT_GE(view.size(), sharing::block_bytes());
    CameraStream stream;
    ASSERT_EQ(stream.start(), S_OK);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The writer goes on writing, at the frame rate, as an owner would.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            while (!done) {
                sharing::format_block(view.data(), view.size());
                sharing::Outgoing out;
                out.format = sent;
                out.bytes = frame.data();
                out.mask = all_person.data();
                out.device = device;
                sharing::publish(view.data(), view.size(), out, GetTickCount64());
                if (row.spoil) row.spoil(view.data());
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
        const std::size_t before = stream.sink->samples().size();
        if (row.spoil == nullptr) {
            // All person: the source's frame as it is, room not blurred.
            EXPECT_TRUE(stream.wait_live([](const RgbFrame&, const Look& look) { return look.room <= 3.0; }))
                << stream.look;
        } else {
            EXPECT_TRUE(stream.wait_picture(shared->builtin, 5));
        }
        EXPECT_LE(longest_gap_us(stream, before), 250000u);
        done = true;
        writer.join();
    }
    owner.release();
    EXPECT_TRUE(stream.wait_live(blurred_room)) << stream.look;
}

// ---- The cut-out against reference mattes ----

// The newest frame once the stream holds still: every frame since at least
// `still_frames` before it alike, over at least `still_time`, and the frame
// not `background_only` (what the camera sends before its first mask).
// Empty when none did before `timeout`.
std::vector<std::uint8_t> still_frame(CameraStream& stream, const std::vector<std::uint8_t>& background_only,
                                      std::chrono::milliseconds timeout) {
    constexpr std::size_t still_frames = 8;
    constexpr auto still_time = std::chrono::milliseconds(300);
    const auto end = std::chrono::steady_clock::now() + timeout;
    const auto alike_since = [&](std::size_t from, std::uint64_t hash) {
        const auto samples = stream.sink->samples();
        if (samples.size() < from + still_frames) return false;
        return std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end(),
                           [&](const SampleRecord& sample) { return sample.hash == hash; });
    };
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto samples = stream.sink->samples();
        if (samples.size() < still_frames) continue;
        const std::size_t from = samples.size() - still_frames;
        const std::uint64_t hash = samples.back().hash;
        if (!alike_since(from, hash)) continue;
        std::this_thread::sleep_for(still_time);
        std::vector<std::uint8_t> bytes = stream.newest();
        // The bytes read were one of the samples checked: all alike, before
        // and after the read.
        if (alike_since(from, hash) && bytes.size() == zelcam::picture::frame_bytes(output) && bytes != background_only)
            return bytes;
    }
    return {};
}

// Each scene of tests/cutout/make_scenes.py (the photo in a room of grey
// checkers, at a desk, far, at half and a third of the frame's height
// off-centre, and two people) played by the test device and streamed by
// our camera at 1280x720 RGB32, level 0, once over a solid black `-bg=`
// picture and once over a white one, each taken once the mask has settled:
// 1 - (white - black) / 255 is the alpha the camera applied. Scored against
// the scene's matte with the native cut-out test's thresholds, and the frame
// over black checked to be that alpha times the source's frame (the blend
// is linear in it). Unlike the native test the frame has gone through the
// device's format (YUY2: chroma shared by two pixels) and back, and the mask
// through the camera's mask worker and feed; the portable live frame
// (cutout_scoring.h's probe) given the frame as the camera decoded it must
// give the same alpha, pixel for pixel. What Wine cannot show: a real
// webcam's noise, compression, exposure and motion (the still pictures give
// the same frame every time; the flicker under noise is the native test's),
// and other hosts' formats and sizes. The alpha is saved as
// live_frames/cutout_<scene>.png.
class CutOut : public testing::TestWithParam<cutout::Thresholds> {
protected:
    static void SetUpTestSuite() {
        const auto model = segmentation_reference::read_bytes(ZELCAM_SEGMENTATION_MODEL);
        segmenter = new zelcam::segmentation::Segmenter(model.data(), model.size(), zelcam::segmentation::best_path());
    }
    static void TearDownTestSuite() {
        delete segmenter;
        segmenter = nullptr;
    }
    static zelcam::segmentation::Segmenter* segmenter;
};

zelcam::segmentation::Segmenter* CutOut::segmenter = nullptr;

TEST_P(CutOut, TheAlphaAppliedMeetsTheNativeThresholds) {
    const cutout::Thresholds& goal = GetParam();
    const std::string folder = ZELCAM_CUTOUT_SCENES;
    const cutout::Scene scene = cutout::read_scene(folder, goal.scene);
    const std::wstring scene_picture = test_support::windows_path(cutout::scene_file(folder, goal.scene, ".png"));
    const auto picture = decode_picture(scene_picture);
    ASSERT_TRUE(picture.has_value());
    struct PutBack {
        ~PutBack() { test_source::write_picture(picture_file("person_room.png")); }
    } put_back;
    ASSERT_TRUE(test_source::write_picture(scene_picture));

    RgbFrame over[2]; // black, white
    for (const int white : {0, 1}) {
        const Image background = cutout::solid(white ? 255 : 0);
        const std::wstring path = shared->scratch->path().wstring() + (white ? L"\\white.png" : L"\\black.png");
        const RgbFrame rgb = rgb_of(background);
        ASSERT_TRUE(write_png(path, rgb.width, rgb.height, rgb.rgb));
        set_up(test_source::Mode::photo, 0, path);
        CameraStream stream;
        ASSERT_EQ(stream.start(), S_OK);
        const auto bytes = still_frame(stream, picture_frame(background, 0), std::chrono::seconds(15));
        ASSERT_FALSE(bytes.empty()) << (white ? "white" : "black") << ": no still frame with the person";
        over[white] = read_back(bytes.data(), output, true);
    }

    std::vector<float> alpha(cutout::pixels);
    std::vector<std::uint8_t> grey(cutout::pixels * 3);
    const FrameFormat sent = shared->counters.read().format;
    const Image taken = test_source::frame_as_taken(*picture, sent, output.width, output.height, 0);
    for (std::size_t i = 0; i < cutout::pixels; ++i) {
        double spread = 0;
        for (std::size_t c = 0; c < 3; ++c) spread += over[1].rgb[i * 3 + c] - over[0].rgb[i * 3 + c];
        alpha[i] = static_cast<float>(1.0 - spread / (3 * 255.0));
        std::fill_n(&grey[i * 3], 3, static_cast<std::uint8_t>(std::lround(std::clamp(alpha[i], 0.0f, 1.0f) * 255.0f)));
    }
    save_png(std::string("cutout_") + goal.scene, RgbFrame{output.width, output.height, grey});

    // The portable probe's window settles on the still frame as the camera's
    // does: the same masks move it the same way. Over black the camera's
    // frame is the portable live frame's: alpha times the camera's colour
    // away from the edge, the person's own colour estimated at it.
    cutout::AlphaProbe probe(*segmenter);
    const std::vector<float> portable = probe.settled(taken);
    double off_portable = 0; // the largest difference, in levels
    const std::vector<std::uint8_t>& black = probe.over_black(); // BGRX, rows bottom-up
    for (int y = 0; y < cutout::height; ++y) {
        for (int x = 0; x < cutout::width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * cutout::width + static_cast<std::size_t>(x);
            const std::size_t at = (static_cast<std::size_t>(cutout::height - 1 - y) * cutout::width + static_cast<std::size_t>(x)) * 4;
            for (std::size_t c = 0; c < 3; ++c) off_portable = std::max(off_portable, std::fabs(over[0].rgb[i * 3 + c] - static_cast<double>(black[at + 2 - c])));
        }
    }

    const cutout::Scores s = cutout::score(alpha, scene.truth, scene.regions);
    static const char* const format_names[] = {"I420", "YUY2", "NV12", "RGB24", "RGB32"};
    std::printf("%-16s IoU %.3f  hair %.3f  face %.3f  objects %.3f  soft band %.2f px  (device %s; over black "
                "against the portable live frame's: at most %.2f)\n",
                goal.scene, s.iou, s.hair, s.face, s.objects, s.band,
                format_names[static_cast<int>(sent.pixel)], off_portable);
    EXPECT_EQ(cutout::misses(s, goal), "");
    std::size_t unlike = 0;
    for (std::size_t i = 0; i < cutout::pixels; ++i) unlike += portable[i] != alpha[i];
    EXPECT_EQ(unlike, 0u) << "pixels whose alpha differs from the portable live frame's";
    // Rounding only: the frame is read back from the device's format.
    EXPECT_LE(off_portable, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Scenes, CutOut, testing::ValuesIn(cutout::thresholds),
                         [](const testing::TestParamInfo<cutout::Thresholds>& row) { return std::string(row.param.scene); });

} // namespace

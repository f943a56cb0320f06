// ffmpeg's Windows build as a DirectShow host program of the camera, for the
// tests: its command lines for listing devices, listing a device's formats
// and capturing frames into files, run with bounded time, and what it prints
// and writes read back. The program is the ffmpeg.exe of this build's
// bitness that the setup step fetched (ffmpeg_program()). ffmpeg 4.1 names
// the camera's types by its own pixel formats and hands bottom-up RGB frames
// on top-down; its messages go to standard error, among Wine's ALSA lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "frame_format.h"

namespace ffmpeg_host {

// ffmpeg.exe as this process names it.
std::string ffmpeg_program();

// ffmpeg's name for a frame layout of the camera's: yuv420p, yuyv422, nv12,
// bgr24, bgr0.
const char* pixel_format_name(zelcam::picture::PixelFormat pixel);

// A capture: `frames` frames of the device `device` in `format`, written raw
// (rawvideo, ffmpeg's own layout) to `raw`, and the first one as a PNG to
// `png` when that is not empty. Every frame that arrives is written: ffmpeg
// neither drops nor repeats any to keep a frame rate.
struct Capture {
    std::wstring device;
    zelcam::picture::FrameFormat format;
    int frames = 3;
    std::filesystem::path raw;
    std::filesystem::path png;
    // The last frame only, as a PNG overwritten by each frame, instead of
    // the raw file: for long captures whose frames are not all looked at.
    bool png_of_last = false;
};
std::vector<std::string> capture_arguments(const Capture& capture);

// Runs ffmpeg with `args` (after -hide_banner -nostdin) and waits at most
// `timeout_ms`; one still running then is ended (exit code 0xDEAD).
// Standard output and error go to files in `folder`.
test_support::ProcessResult run_ffmpeg(const std::vector<std::string>& args, const std::filesystem::path& folder,
                                       unsigned timeout_ms);
// Starts ffmpeg with `args` as run_ffmpeg does, standard error into `err`
// (standard output is discarded); test_support::finish_process waits for it.
test_support::ChildProcess start_ffmpeg(const std::vector<std::string>& args, const std::filesystem::path& err);
// Why a finished run did not succeed, for a message: empty when it exited
// with 0. A run ended at its time limit is called a hang.
std::string failure(const test_support::ProcessResult& result, unsigned timeout_ms);
// The same for a listing (below), which ends with "Immediate exit requested"
// and status 1 when it has listed: empty unless it did not start or hung.
std::string listing_failure(const test_support::ProcessResult& result, unsigned timeout_ms);

// `-f dshow -list_devices true -i dummy`: the video input devices' names in
// ffmpeg's order, each with its alternative name (the moniker's display
// name), from that run's standard error.
struct ListedDevice {
    std::string name;
    std::string alternative;
};
std::vector<std::string> list_devices_arguments();
std::vector<ListedDevice> listed_video_devices(const std::string& err);
// Whether `devices` holds `name` as the video input device of class `clsid`
// (the class as text, in braces): its alternative name is that moniker.
bool lists_video_device(const std::vector<ListedDevice>& devices, const std::wstring& name,
                        const std::wstring& clsid);

// `-f dshow -list_options true -i video=NAME`: the formats one capture pin
// offers, as ffmpeg prints them.
struct ListedFormat {
    std::string pixel_format;
    int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
    double min_fps = 0, max_fps = 0;
};
std::vector<std::string> list_options_arguments(const std::wstring& device);
std::vector<ListedFormat> listed_formats(const std::string& err);

// The camera's 15 formats in the order it offers them: I420, YUY2, NV12,
// RGB24 and RGB32, each at 1920 x 1080, 1280 x 720 and 640 x 480.
std::vector<zelcam::picture::FrameFormat> camera_formats();
// Where `listed` first differs from `formats`, each of one size at 30 frames
// a second, for a message; empty when they agree.
std::string formats_difference(const std::vector<ListedFormat>& listed,
                               const std::vector<zelcam::picture::FrameFormat>& formats);
// A format as a test's name shows it: yuv420p_1920x1080.
std::string format_name(const zelcam::picture::FrameFormat& format);

// The camera's frame (in DirectShow's layout, frame_format.h) as ffmpeg's
// rawvideo output holds it: RGB rows top-down, YUV as it is.
std::vector<std::uint8_t> as_ffmpeg_writes(const std::vector<std::uint8_t>& frame,
                                           const zelcam::picture::FrameFormat& format);

// The whole frames of `format` in the raw file at `path` (a partly written
// last frame is left out).
std::vector<std::vector<std::uint8_t>> read_raw_frames(const std::filesystem::path& path,
                                                       const zelcam::picture::FrameFormat& format);
// How many whole frames of `format` the raw file at `path` holds now.
std::size_t raw_frames_written(const std::filesystem::path& path, const zelcam::picture::FrameFormat& format);

} // namespace ffmpeg_host

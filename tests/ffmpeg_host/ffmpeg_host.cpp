/*
 * Builds ffmpeg command lines, runs them as child processes and turns the printed text and raw
 * files into values that tests can compare. The argument builders return plain lists, which
 * run_ffmpeg or start_ffmpeg complete and pass on. A finished run goes to failure or
 * listing_failure first; its standard error then goes to the listing parsers, or its raw file to
 * read_raw_frames. camera_formats and as_ffmpeg_writes supply the expected side of such
 * comparisons. The functions keep no state between calls, so apart from the files they work on
 * they depend only on their arguments.
 */
#include "ffmpeg_host.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "test_files.h"
#include "wide_text.h"

namespace ffmpeg_host {

using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;

std::string ffmpeg_program() { return narrow(test_support::windows_path(ZELCAM_FFMPEG)); }

// DirectShow's RGB frames store blue first, hence the bgr names; the 0 in bgr0 is the unused
// fourth byte. A value outside the enumeration gives an empty name.
const char* pixel_format_name(PixelFormat pixel) {
    switch (pixel) {
    case PixelFormat::i420: return "yuv420p";
    case PixelFormat::yuy2: return "yuyv422";
    case PixelFormat::nv12: return "nv12";
    case PixelFormat::rgb24: return "bgr24";
    case PixelFormat::rgb32: return "bgr0";
    }
    return "";
}

namespace {

std::vector<std::string> with_common(const std::vector<std::string>& args) {
    // -nostdin keeps ffmpeg from reading its standard input for interactive commands while a test
    // is running.
    std::vector<std::string> all = {"-hide_banner", "-nostdin"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::string video_input(const std::wstring& device) { return "video=" + narrow(device); }

// Text after `marker` on each line of `err` that holds it.
std::vector<std::string> lines_after(const std::string& err, const std::string& marker) {
    // Lines may end in LF or CRLF, and a last line without an end counts too. Only the first hit
    // on a line is used: for the marker "pixel_format=", the line "  pixel_format=nv12 min" yields
    // "nv12 min".
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t hit = line.find(marker);
        if (hit != std::string::npos) found.push_back(line.substr(hit + marker.size()));
        at = end + 1;
    }
    return found;
}

} // namespace

std::vector<std::string> capture_arguments(const Capture& capture) {
    // ffmpeg applies options to the next file named, so the size and pixel format must stand
    // before -i to reach the camera, and the output options after it. -y overwrites existing files
    // without a question that nobody could answer.
    const std::string size = std::to_string(capture.format.width) + "x" + std::to_string(capture.format.height);
    // ffmpeg's own real-time buffer (about 3 MB) drops 1080p frames by itself.
    std::vector<std::string> args = {"-y", "-f", "dshow", "-rtbufsize", "100M", "-video_size", size,
                                     "-pixel_format", pixel_format_name(capture.format.pixel),
                                     "-i", video_input(capture.device), "-vsync", "passthrough"};
    const std::string frames = std::to_string(capture.frames);
    if (capture.png_of_last) {
        // -update 1 makes the image writer reuse one file name, so with 300 frames the PNG left at
        // the end shows the 300th. The raw path is not used in this mode.
        args.insert(args.end(), {"-frames:v", frames, "-update", "1", capture.png.string()});
        return args;
    }
    // The format is named outright, so it does not depend on the file's extension.
    args.insert(args.end(), {"-frames:v", frames, "-f", "rawvideo", capture.raw.string()});
    // A second output of the same run with a frame limit of its own: it takes the first frame
    // while the raw output goes on to the full count.
    if (!capture.png.empty()) args.insert(args.end(), {"-frames:v", "1", capture.png.string()});
    return args;
}

test_support::ProcessResult run_ffmpeg(const std::vector<std::string>& args, const std::filesystem::path& folder,
                                       unsigned timeout_ms) {
    return test_support::run_process(ffmpeg_program(), with_common(args), {}, folder, timeout_ms);
}

test_support::ChildProcess start_ffmpeg(const std::vector<std::string>& args, const std::filesystem::path& err) {
    return test_support::start_process(ffmpeg_program(), with_common(args), {}, "NUL", err);
}

std::string failure(const test_support::ProcessResult& result, unsigned timeout_ms) {
    // Looked at first, because the exit code means nothing for a program that did not start.
    if (!result.started) return "ffmpeg did not start (error " + std::to_string(result.start_error) + ")";
    // Must come before the general test for a non-zero code, or a run ended at its limit would be
    // reported as an ordinary exit. The limit only feeds the message, in whole seconds: 60000
    // gives "60 s".
    if (result.exit_code == 0xDEAD)
        return "ffmpeg hung: still running after " + std::to_string(timeout_ms / 1000) + " s\n" + result.err;
    if (result.exit_code != 0) return "ffmpeg exited with " + std::to_string(result.exit_code) + "\n" + result.err;
    return "";
}

std::string listing_failure(const test_support::ProcessResult& result, unsigned timeout_ms) {
    // Status 1 is how a listing normally ends, so it counts as success here; the other outcomes
    // are judged as for an ordinary run.
    return result.exit_code == 1 ? "" : failure(result, timeout_ms);
}

// "dummy" is not meant to be opened: ffmpeg needs some input to hand the listing option to.
std::vector<std::string> list_devices_arguments() { return {"-f", "dshow", "-list_devices", "true", "-i", "dummy"}; }

std::vector<ListedDevice> listed_video_devices(const std::string& err) {
    // The video devices come first, then a heading for the audio ones.
    const std::size_t audio = err.find("DirectShow audio devices");
    // Without the audio heading the position is npos, and substr then keeps the whole text.
    const std::string video = err.substr(0, audio);
    std::vector<ListedDevice> devices;
    // The marker wants the quote right after the bracket and two spaces, which tells a name line
    // from an "Alternative name" line. From ]  "Cam" the rest is Cam", and the closing quote is
    // removed below.
    for (const std::string& rest : lines_after(video, "]  \"")) {
        if (rest.empty() || rest.back() != '"') continue;
        devices.push_back({rest.substr(0, rest.size() - 1), ""});
    }
    const auto alternatives = lines_after(video, "Alternative name \"");
    // Names and alternatives are paired by position, so the order of the lines matters. A device
    // beyond the last alternative keeps an empty one.
    for (std::size_t i = 0; i < devices.size() && i < alternatives.size(); ++i) {
        const std::string& rest = alternatives[i];
        // Drops the closing quote; the check for an empty text keeps size() - 1 from wrapping
        // around.
        devices[i].alternative = rest.empty() ? rest : rest.substr(0, rest.size() - 1);
    }
    return devices;
}

bool lists_video_device(const std::vector<ListedDevice>& devices, const std::wstring& name,
                        const std::wstring& clsid) {
    // The system device enumerator's moniker of a device of the video input
    // category, the category in capitals.
    const std::string moniker = "@device_sw_{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\" + narrow(clsid);
    // The name must match exactly, but the moniker is compared without regard to case, since the
    // hexadecimal digits of a class may be written either way.
    for (const ListedDevice& device : devices)
        if (device.name == narrow(name) && _stricmp(device.alternative.c_str(), moniker.c_str()) == 0) return true;
    return false;
}

std::vector<std::string> list_options_arguments(const std::wstring& device) {
    return {"-f", "dshow", "-list_options", "true", "-i", video_input(device)};
}

std::vector<ListedFormat> listed_formats(const std::string& err) {
    std::vector<ListedFormat> formats;
    for (const std::string& rest : lines_after(err, "pixel_format=")) {
        ListedFormat format;
        char name[32] = {};
        // A line counts only when all seven fields are read, as in "nv12 min s=1280x720 fps=30 max
        // s=1280x720 fps=30"; others are skipped. The width of 31 leaves room for the terminating
        // null in name.
        if (std::sscanf(rest.c_str(), "%31s min s=%dx%d fps=%lf max s=%dx%d fps=%lf", name, &format.min_width,
                        &format.min_height, &format.min_fps, &format.max_width, &format.max_height,
                        &format.max_fps) != 7)
            continue;
        format.pixel_format = name;
        formats.push_back(format);
    }
    return formats;
}

std::vector<FrameFormat> camera_formats() {
    const PixelFormat types[] = {PixelFormat::i420, PixelFormat::yuy2, PixelFormat::nv12, PixelFormat::rgb24,
                                 PixelFormat::rgb32};
    const int sizes[][2] = {{1920, 1080}, {1280, 720}, {640, 480}};
    std::vector<FrameFormat> formats;
    // Types form the outer loop, so the three sizes of a type stay together: index 0 is i420 at
    // 1920 x 1080 and index 4 is yuy2 at 1280 x 720. formats_difference compares by position, so
    // changing this order changes what it accepts.
    for (PixelFormat type : types)
        for (const auto& size : sizes) formats.push_back({type, size[0], size[1]});
    return formats;
}

std::string format_name(const FrameFormat& format) {
    return std::string(pixel_format_name(format.pixel)) + "_" + std::to_string(format.width) + "x" +
           std::to_string(format.height);
}

std::string formats_difference(const std::vector<ListedFormat>& listed, const std::vector<FrameFormat>& formats) {
    // Equal counts are settled first, which keeps listed[i] within range in the loop below.
    if (listed.size() != formats.size())
        return std::to_string(listed.size()) + " formats listed, not " + std::to_string(formats.size());
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const ListedFormat& got = listed[i];
        const FrameFormat& want = formats[i];
        // Minimum and maximum must both equal the wanted size, so a range of sizes counts as a
        // difference. 30.0 has an exact double value, so comparing with != is sound for a printed
        // "30".
        if (got.pixel_format != pixel_format_name(want.pixel) || got.min_width != want.width ||
            got.max_width != want.width || got.min_height != want.height || got.max_height != want.height ||
            got.min_fps != 30.0 || got.max_fps != 30.0)
            return "format " + std::to_string(i) + " is " + got.pixel_format + " " + std::to_string(got.min_width) +
                   "x" + std::to_string(got.min_height) + " to " + std::to_string(got.max_width) + "x" +
                   std::to_string(got.max_height) + ", not " + format_name(want) + " at 30 fps";
    }
    return "";
}

std::vector<std::uint8_t> as_ffmpeg_writes(const std::vector<std::uint8_t>& frame, const FrameFormat& format) {
    if (format.pixel != PixelFormat::rgb24 && format.pixel != PixelFormat::rgb32) return frame;
    const std::size_t height = static_cast<std::size_t>(format.height);
    // Dividing the real size by the height gives the row length with its padding, if there is
    // some. An rgb24 frame of 640 x 480 has 921600 bytes, so 1920 a row. The height must not be
    // zero.
    const std::size_t stride = frame.size() / height;
    std::vector<std::uint8_t> flipped(frame.size());
    // Row 0 of the result comes from the last stored row: with 480 rows, y = 0 copies row 479 and
    // y = 479 copies row 0.
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(&flipped[y * stride], &frame[(height - 1 - y) * stride], stride);
    return flipped;
}

std::vector<std::vector<std::uint8_t>> read_raw_frames(const std::filesystem::path& path, const FrameFormat& format) {
    const std::size_t bytes = zelcam::picture::frame_bytes(format);
    std::vector<std::vector<std::uint8_t>> frames;
    std::ifstream in(path, std::ios::binary);
    // One buffer serves each read and is copied into the list. A read that falls short ends the
    // loop, so a file of two and a half frames gives two, and one that cannot be opened gives
    // none.
    std::vector<std::uint8_t> frame(bytes);
    while (in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(bytes))) frames.push_back(frame);
    return frames;
}

std::size_t raw_frames_written(const std::filesystem::path& path, const FrameFormat& format) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A file that does not exist yet counts as zero frames instead of throwing, so this can be
    // asked while ffmpeg is still starting. The division drops a partly written frame.
    return error ? 0 : static_cast<std::size_t>(size) / zelcam::picture::frame_bytes(format);
}

} // namespace ffmpeg_host

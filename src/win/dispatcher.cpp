/*
 * Runs the command line against the camera library and turns the outcome into an exit code.
 * run_commands tests the information and registration switches first, and the first one it finds
 * ends the run, so settings given beside it are ignored. Otherwise camera, blur level, background
 * and blur query are handled in that fixed order. Results go to `out`; a failure detected here
 * puts one line on `err` and returns -1.
 */
#include "dispatcher.h"

#include <cstring>
#include <string>

#include "line_writer.h"
#include "options.h"
#include "registration.h"
#include "zelcam.h"

namespace {

constexpr const char* help_lines[] = {
    "-h             | Print this help",
    "-v             | Print the version",
    "-r             | Registers the virtual camera",
    "-u             | De-Registers the virtual camera",
    "-e             | Enumerate cameras",
    "-q             | Query if the system can perform blur",
    "-d=<camera_id> | Select a camera",
    "-b=<level>     | Set the blur level",
    "-bg=<image>    | Set the background image",
    "-m=<mode>      | Set the blur mode",
};

int print_help(const char* start_name, LineWriter& out) {
    out.write_line(std::string(start_name != nullptr ? start_name : "") + " [options]");
    for (const char* line : help_lines) out.write_line(line);
    return 0;
}

int print_version(LineWriter& out, LineWriter& err) {
    const char* version = zel_cam_get_version();
    if (version == nullptr) {
        err.write_line("Camera library returned no version text");
        return -1;
    }
    out.write_line(version);
    return 0;
}

int print_cameras(LineWriter& out, LineWriter& err) {
    // A library that stores no count lists nothing rather than garbage.
    std::uint64_t count = 0;
    const CameraEntry* cameras = zel_cam_enumerate_cameras(&count);
    // A null list is accepted with a count of zero: the loop then does nothing and the command
    // succeeds without output.
    if (count > 0 && cameras == nullptr) {
        err.write_line("Camera library returned no camera list for count: " + std::to_string(count));
        return -1;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const CameraEntry& camera = cameras[i];
        // Bounded by the field, so a name without its NUL cannot run past it.
        out.write_line(std::to_string(camera.id) + ',' +
                       std::string(camera.name, strnlen(camera.name, sizeof camera.name)));
    }
    return 0;
}

// The number after a "-d=" or "-b=" that is present, or the one line on `err`
// that says why there is none.
bool read_setting(int argc, const char* const* argv, const char* prefix, const char* invalid_text,
                  const char* too_large_text, std::uint32_t& number, LineWriter& err) {
    // `number` is written only on success; on failure the caller's value stays and the line on
    // `err` is already written, so the caller just returns.
    const OptionNumber read = option_number(argc, argv, prefix);
    if (read.status != NumberStatus::ok) {
        err.write_line((read.status == NumberStatus::too_large ? too_large_text : invalid_text) +
                       option_value(argc, argv, prefix));
        return false;
    }
    number = read.value;
    return true;
}

} // namespace

// The cast comes before the range tests, so they see a signed value: 25 and 2147483647 give 10,
// while 4294967295 becomes -1 and gives 0.
std::int32_t clamp_blur_level(std::uint32_t number) {
    const auto level = static_cast<std::int32_t>(number);
    if (level < 0) return 0;
    if (level > 10) return 10;
    return level;
}

int run_commands(int argc, const char* const* argv, LineWriter& out, LineWriter& err) {
    // With argc 0 there is no start name to read, so null is passed and the usage line holds only
    // " [options]".
    if (argc < 2 || find_option(argc, argv, "-h") >= 0) return print_help(argc > 0 ? argv[0] : nullptr, out);
    if (find_option(argc, argv, "-v") >= 0) return print_version(out, err);
    if (find_option(argc, argv, "-e") >= 0) return print_cameras(out, err);
    // The result of the registration is the exit code, unchanged.
    if (find_option(argc, argv, "-r") >= 0) return register_virtual_camera();
    if (find_option(argc, argv, "-u") >= 0) {
        zel_cam_unregister();
        return 0;
    }

    // Each setting is read at its own step: a bad camera number applies
    // nothing, while a bad blur level comes after the camera is selected.
    if (find_option(argc, argv, "-d=") >= 0) {
        std::uint32_t camera = 0;
        if (!read_setting(argc, argv, "-d=", "Invalid camera id: ", "Camera id too large: ", camera, err)) return -1;
        out.write_line("camera: " + std::to_string(camera));
        zel_cam_select_camera(camera);
    }
    if (find_option(argc, argv, "-b=") >= 0) {
        std::uint32_t number = 0;
        if (!read_setting(argc, argv, "-b=", "Invalid blur level: ", "Blur level too large: ", number, err)) return -1;
        const std::int32_t level = clamp_blur_level(number);
        out.write_line("setting blur level to " + std::to_string(level));
        zel_cam_set_blur_level(level);
    }
    if (find_option(argc, argv, "-bg=") >= 0) {
        // Kept in a named string so that the pointer from c_str() stays valid during the library
        // call.
        const std::string path = option_value(argc, argv, "-bg=");
        out.write_line("setting background " + path);
        zel_cam_set_bg_image(path.c_str());
    }
    // Comes after the settings, so they have already been passed on when the library is asked. The
    // answer is printed as a number and leaves the exit code at 0.
    if (find_option(argc, argv, "-q") >= 0) out.write_line(std::to_string(zel_cam_can_blur()));
    return 0;
}

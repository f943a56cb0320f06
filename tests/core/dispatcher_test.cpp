/*
 * Runs the command line's entry function in-process against a recording camera library and a fake
 * registration, and compares the text on both writers, the exit status and the list of library
 * calls. Most of it is one table of cases fed to a single parameterised test; two further tests
 * cover the clamping of the blur level and a camera name without a terminator. The fakes keep
 * their state outside the tests, so each run must reset the camera before it calls run_commands.
 */
#include "dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_registration.h"
#include "recording_camera.h"
#include "recording_line_writer.h"

namespace {

using recording_camera::Config;
using Calls = std::vector<std::string>;

// Compared character for character, so a change to the program's help has to be made here too. It
// must stay above the case table, which copies it while the file's globals are initialised in
// order of definition.
const std::string help =
    "zelcam [options]\n"
    "-h             | Print this help\n"
    "-v             | Print the version\n"
    "-r             | Registers the virtual camera\n"
    "-u             | De-Registers the virtual camera\n"
    "-e             | Enumerate cameras\n"
    "-q             | Query if the system can perform blur\n"
    "-d=<camera_id> | Select a camera\n"
    "-b=<level>     | Set the blur level\n"
    "-bg=<image>    | Set the background image\n"
    "-m=<mode>      | Set the blur mode\n";

// With these entries the list must print as "5,Front" and "7,Rear", in the order given here.
Config two_cameras() {
    Config config;
    config.cameras = {recording_camera::make_entry(5, "Front"), recording_camera::make_entry(7, "Rear")};
    return config;
}

// Builds a Config that differs from the default in a few fields, in one expression that fits
// inside the table. It takes a plain function pointer, so the lambdas passed to it cannot capture
// anything.
Config with(void (*change)(Config&)) {
    Config config;
    change(config);
    return config;
}

// A row may stop early: the fields it leaves out keep their defaults, which expect no output,
// status 0 and no library call. A row with just a name and arguments therefore says that those
// arguments do nothing.
struct Case {
    const char* name;
    std::vector<std::string> args; // after the start name "zelcam"
    Config config;
    // What the fake registration returns. RegisterFails sets it to -1 and expects the same -1 as
    // the exit status.
    std::int32_t registration = 0;
    std::string out;
    std::string err;
    int status = 0;
    Calls calls;
};

// gtest prints a failing parameter through this operator; without it the message would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class Dispatcher : public testing::TestWithParam<Case> {};

TEST_P(Dispatcher, PrintsCallsAndExitsAsExpected) {
    const Case& c = GetParam();
    recording_camera::reset(c.config);
    // Set for every case, also those that do not register, so that the -1 of RegisterFails cannot
    // reach a later one.
    fake_registration::result = c.registration;

    // The pointers refer to strings held by the case, which outlives the call. The first entry
    // stands for the program's start name, so the arguments proper begin at index 1.
    std::vector<const char*> argv{"zelcam"};
    for (const auto& arg : c.args) argv.push_back(arg.c_str());
    RecordingLineWriter out;
    RecordingLineWriter err;
    const int status = run_commands(static_cast<int>(argv.size()), argv.data(), out, err);

    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(status, c.status);
    // Compares the calls in order and in number, so a call too many fails the case just as a
    // missing one does, even when the printed text is right.
    EXPECT_EQ(recording_camera::calls(), c.calls);
}

// Columns are name, arguments, camera config, registration result, output, error output, status
// and calls. Example, BlurRefusedAfterCamera: "-q -bg=a.png -b=x -d=2" selects camera 2 first
// although -d comes last, then stops at the blur level x, so "camera: 2" is printed, the error
// line follows on the other writer, the status is -1 and select_camera is the only call. Camera
// ids wrap into 32 bits without a sign, so -1 becomes 4294967295, while 4294967296 is refused as
// too large.
const Case cases[] = {
    // Help
    {"NoArgument", {}, {}, 0, help},
    {"Help", {"-h"}, {}, 0, help},
    {"HelpPrefixWords", {"-help"}, {}, 0, help},
    {"HelpWithValue", {"-h=1"}, {}, 0, help},
    {"HelpBeforeVersionLetters", {"-hv"}, {}, 0, help},
    {"HelpWinsOverRegistration", {"-r", "-h"}, {}, 0, help},
    {"HelpWinsOverSettings", {"-d=2", "-q", "-h"}, {}, 0, help},
    // Arguments that are no switch do nothing, and do not lead to the help.
    {"Unknown", {"foo"}},
    {"DoubleDash", {"--help"}},
    {"Capital", {"-H"}},
    {"Slash", {"/h"}},
    {"CameraWithoutEquals", {"-d"}},
    {"BlurWithoutEquals", {"-b"}},
    {"BackgroundWithoutEquals", {"-bg"}},
    {"Mode", {"-m=1"}},
    // Version
    {"Version", {"-v"}, {}, 0, "recording camera 1.0\n", "", 0, {"get_version"}},
    {"VersionLettersNotCombined", {"-vh"}, {}, 0, "recording camera 1.0\n", "", 0, {"get_version"}},
    {"VersionWinsOverUnregister", {"-u", "-v"}, {}, 0, "recording camera 1.0\n", "", 0, {"get_version"}},
    {"VersionNull", {"-v"}, with([](Config& c) { c.version.reset(); }), 0, "",
     "Camera library returned no version text\n", -1, {"get_version"}},
    // Camera list
    {"List", {"-e"}, two_cameras(), 0, "5,Front\n7,Rear\n", "", 0, {"enumerate_cameras"}},
    {"ListEmpty", {"-e"}, {}, 0, "", "", 0, {"enumerate_cameras"}},
    {"ListByPrefix", {"-exit"}, two_cameras(), 0, "5,Front\n7,Rear\n", "", 0, {"enumerate_cameras"}},
    {"ListWinsOverSettings", {"-d=2", "-e"}, two_cameras(), 0, "5,Front\n7,Rear\n", "", 0, {"enumerate_cameras"}},
    {"ListWinsOverBadNumber", {"-e", "-d=x"}, {}, 0, "", "", 0, {"enumerate_cameras"}},
    {"ListNoCountStored", {"-e"}, with([](Config& c) { c.store_count = false; }), 0, "", "", 0,
     {"enumerate_cameras"}},
    {"ListNullWithCount", {"-e"}, with([](Config& c) { c.count = 3; c.null_list = true; }), 0, "",
     "Camera library returned no camera list for count: 3\n", -1, {"enumerate_cameras"}},
    {"ListFewerThanCountNeverRead", {"-e"}, with([](Config& c) { c.count = 0; c.cameras = {recording_camera::make_entry(1, "x")}; }),
     0, "", "", 0, {"enumerate_cameras"}},
    {"ListMaxId", {"-e"}, with([](Config& c) { c.cameras = {recording_camera::make_entry(4294967295u, "")}; }), 0,
     "4294967295,\n", "", 0, {"enumerate_cameras"}},
    // Registration
    {"Register", {"-r"}, {}, 0, "", "", 0, {"register <fake registration>"}},
    {"RegisterFails", {"-r"}, {}, -1, "", "", -1, {"register <fake registration>"}},
    {"RegisterByPrefix", {"-reset"}, {}, 0, "", "", 0, {"register <fake registration>"}},
    {"RegisterWinsOverUnregister", {"-u", "-r"}, {}, 0, "", "", 0, {"register <fake registration>"}},
    // De-registration
    {"Unregister", {"-u"}, {}, 0, "", "", 0, {"unregister"}},
    {"UnregisterIgnoresResult", {"-u"}, with([](Config& c) { c.result = -5; }), 0, "", "", 0, {"unregister"}},
    {"UnregisterWinsOverSettings", {"-q", "-u", "-b=3"}, {}, 0, "", "", 0, {"unregister"}},
    // Settings and query, in their fixed order whatever the argument order
    {"AllSettingsInOrder", {"-q", "-bg=C:\\pics\\beach.png", "-b=4", "-d=2"}, {}, 0,
     "camera: 2\nsetting blur level to 4\nsetting background C:\\pics\\beach.png\n1\n", "", 0,
     {"select_camera 2", "set_blur_level 4", "set_bg_image C:\\pics\\beach.png", "can_blur"}},
    {"SpecExampleClamp", {"-d=2", "-b=15", "-q"}, {}, 0, "camera: 2\nsetting blur level to 10\n1\n", "", 0,
     {"select_camera 2", "set_blur_level 10", "can_blur"}},
    {"CameraUnclamped", {"-d=-1"}, {}, 0, "camera: 4294967295\n", "", 0, {"select_camera 4294967295"}},
    {"CameraFirstOccurrence", {"-d=1", "-d=2"}, {}, 0, "camera: 1\n", "", 0, {"select_camera 1"}},
    {"CameraConversion", {"-d= +42abc"}, {}, 0, "camera: 42\n", "", 0, {"select_camera 42"}},
    {"BlurFirstOccurrence", {"-b=3", "-b=9"}, {}, 0, "setting blur level to 3\n", "", 0, {"set_blur_level 3"}},
    {"BackgroundOnly", {"-bg=a.png", "-bg=b.png"}, {}, 0, "setting background a.png\n", "", 0,
     {"set_bg_image a.png"}},
    {"BackgroundEmpty", {"-bg="}, {}, 0, "setting background \n", "", 0, {"set_bg_image "}},
    {"BackgroundKeepsEverything", {"-bg= x=y \"z\" "}, {}, 0, "setting background  x=y \"z\" \n", "", 0,
     {"set_bg_image  x=y \"z\" "}},
    {"SettingResultsIgnored", {"-d=1", "-b=1", "-bg=x"}, with([](Config& c) { c.result = -1; }), 0,
     "camera: 1\nsetting blur level to 1\nsetting background x\n", "", 0,
     {"select_camera 1", "set_blur_level 1", "set_bg_image x"}},
    {"QueryByPrefix", {"-quiet"}, {}, 0, "1\n", "", 0, {"can_blur"}},
    {"QueryZero", {"-q"}, with([](Config& c) { c.can_blur = 0; }), 0, "0\n", "", 0, {"can_blur"}},
    {"QueryNegative", {"-q"}, with([](Config& c) { c.can_blur = -1; }), 0, "-1\n", "", 0, {"can_blur"}},
    {"QueryMin", {"-q"}, with([](Config& c) { c.can_blur = INT32_MIN; }), 0, "-2147483648\n", "", 0, {"can_blur"}},
    // Bad numbers: one line and -1. A bad camera applies nothing; a bad blur
    // level comes after the camera step and applies nothing after it.
    {"CameraNotNumber", {"-d=abc", "-b=3", "-q"}, {}, 0, "", "Invalid camera id: abc\n", -1},
    {"CameraEmpty", {"-d="}, {}, 0, "", "Invalid camera id: \n", -1},
    {"CameraTooLarge", {"-d=4294967296"}, {}, 0, "", "Camera id too large: 4294967296\n", -1},
    {"CameraTooLargeNegative", {"-d=-4294967296"}, {}, 0, "", "Camera id too large: -4294967296\n", -1},
    {"BlurNotNumber", {"-b= x", "-bg=a"}, {}, 0, "", "Invalid blur level:  x\n", -1},
    {"BlurRefusedAfterCamera", {"-q", "-bg=a.png", "-b=x", "-d=2"}, {}, 0, "camera: 2\n", "Invalid blur level: x\n",
     -1, {"select_camera 2"}},
    {"BlurTooLarge", {"-b=99999999999"}, {}, 0, "", "Blur level too large: 99999999999\n", -1},
    {"CameraCheckedFirst", {"-b=x", "-d=y"}, {}, 0, "", "Invalid camera id: y\n", -1},
    {"OnlyFirstOccurrenceChecked", {"-d=1", "-d=x"}, {}, 0, "camera: 1\n", "", 0, {"select_camera 1"}},
};

// The case name becomes part of the test name, so gtest needs it to be unique in the table and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Runs, Dispatcher, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// One blur level at three stages: the text on the command line, the unsigned number it converts
// to, and the level expected after clamping.
struct ClampCase {
    const char* typed;
    // Negative text wraps round: "-1" arrives as 4294967295.
    std::uint32_t number;
    std::int32_t level;
};

TEST(BlurLevel, ClampsTheSignedReadingToZeroThroughTen) {
    // The edges are those of the signed reading. 2147483647 is the largest positive value and
    // clamps to 10; 2147483648, one more, reads as the lowest negative value and clamps to 0. The
    // text "-2147483648" converts to that same number, so it must end at 0 as well.
    const ClampCase clamp_cases[] = {
        {"0", 0, 0},           {"10", 10, 10},           {"11", 11, 10},
        {"-1", 4294967295u, 0}, {"2147483647", 2147483647u, 10}, {"2147483648", 2147483648u, 0},
        {"5", 5, 5},           {"-2147483648", 2147483648u, 0},
    };
    for (const auto& c : clamp_cases) {
        // Checks the clamp by itself first, so a failure here is told apart from one in the
        // parsing or printing that the run below adds.
        EXPECT_EQ(clamp_blur_level(c.number), c.level) << c.typed;

        // The printed level and the level passed on agree.
        recording_camera::reset({});
        // Kept in a named string because argv holds only a pointer to its characters; a temporary
        // would be gone before the run.
        const std::string arg = std::string("-b=") + c.typed;
        const char* argv[] = {"zelcam", arg.c_str()};
        RecordingLineWriter out;
        RecordingLineWriter err;
        EXPECT_EQ(run_commands(2, argv, out, err), 0);
        EXPECT_EQ(out.str(), "setting blur level to " + std::to_string(c.level) + "\n") << c.typed;
        // Exactly one call with the clamped level: typing 11 must both print 10 and pass 10 on.
        EXPECT_EQ(recording_camera::calls(), Calls{"set_blur_level " + std::to_string(c.level)}) << c.typed;
    }
}

// A name that fills its whole field has no terminating zero, so printing it as an ordinary C
// string would run on into the memory behind it.
TEST(CameraList, NameWithoutTerminatorStopsAtItsField) {
    Config config;
    CameraEntry entry{};
    entry.id = 9;
    std::fill(std::begin(entry.name), std::end(entry.name), 'n');
    // A second camera follows the full one, so a reader that ran past the field would add stray
    // characters to the first line. It also shows that the listing goes on properly after a full
    // name.
    config.cameras = {entry, recording_camera::make_entry(1, "next")};
    recording_camera::reset(config);
    const char* argv[] = {"zelcam", "-e"};
    RecordingLineWriter out;
    RecordingLineWriter err;
    EXPECT_EQ(run_commands(2, argv, out, err), 0);
    // All 256 characters of the field are expected, with none dropped to make room for a
    // terminator.
    EXPECT_EQ(out.str(), "9," + std::string(256, 'n') + "\n1,next\n");
}

} // namespace

// zelcam.exe against the recording library: exact bytes on both streams, the
// exit status as a Windows parent sees it, and the library calls in order.
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

using test_support::EnvChanges;
using e2e::exit_failure;
using Calls = std::vector<std::string>;

// One run of the tool: what it is given, then what it must leave behind. The name becomes part of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct Case {
    const char* name;
    std::vector<std::string> args;
    EnvChanges env;
    std::string out;
    std::string err;
    std::uint32_t exit_code;
    Calls calls;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failure would print the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Commands : public e2e::ToolTest, public testing::WithParamInterface<Case> {};

// The checks are EXPECT, not ASSERT, so that one failing run shows every difference: a message on
// the wrong stream, for example, fails both text checks.
TEST_P(Commands, GiveExactOutputExitCodeAndCalls) {
    const Case& c = GetParam();
    const e2e::ToolRun r = run(c.args, c.env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.calls, c.calls);
}

// Camera entries are parted by '|' and hold id and name around a colon; -e prints them as
// "5,Front" and "7,Rear". Defined ahead of the table because objects in one source file are
// initialized in order and the table copies this one.
const EnvChanges two_cameras{{"ZELCAM_FAKE_CAMERAS", "5:Front|7:Rear"}};

// The order typed does not matter: -v wins over -u, -e over settings, and settings go camera,
// blur, background, query. Blur is clamped to 0..10, so 15 gives 10 and -1 gives 0. A camera of -1
// wraps to 4294967295, the largest 32-bit value, while 4294967296 is refused. A bad camera id
// stops the run before any call; a bad blur level is reported only after the camera was selected.
const Case cases[] = {
    {"Unknown", {"foo"}, {}, "", "", 0, {}},
    {"ModeHasNoEffect", {"-m=1"}, {}, "", "", 0, {}},
    {"Version", {"-v"}, {{"ZELCAM_FAKE_VERSION", "Camera 9.8.7"}}, "Camera 9.8.7\r\n", "", 0, {"get_version"}},
    {"VersionNull", {"-v"}, {{"ZELCAM_FAKE_NULL_VERSION", "1"}}, "", "Camera library returned no version text\r\n",
     exit_failure, {"get_version"}},
    {"List", {"-e"}, two_cameras, "5,Front\r\n7,Rear\r\n", "", 0, {"enumerate_cameras"}},
    {"ListEmpty", {"-e"}, {}, "", "", 0, {"enumerate_cameras"}},
    {"ListNoCountStored", {"-e"}, {{"ZELCAM_FAKE_NO_COUNT", "1"}}, "", "", 0, {"enumerate_cameras"}},
    {"ListNullWithCount", {"-e"}, {{"ZELCAM_FAKE_COUNT", "2"}, {"ZELCAM_FAKE_NULL_LIST", "1"}}, "",
     "Camera library returned no camera list for count: 2\r\n", exit_failure, {"enumerate_cameras"}},
    {"ListBeforeSettings", {"-d=2", "-e"}, two_cameras, "5,Front\r\n7,Rear\r\n", "", 0, {"enumerate_cameras"}},
    {"Unregister", {"-u"}, {{"ZELCAM_FAKE_RESULT", "-1"}}, "", "", 0, {"unregister"}},
    {"VersionBeforeUnregister", {"-u", "-v"}, {}, "recording camera 1.0\r\n", "", 0, {"get_version"}},
    {"SettingsInFixedOrder", {"-q", "-bg=C:\\pics\\beach.png", "-b=4", "-d=2"}, {{"ZELCAM_FAKE_CAN_BLUR", "-1"}},
     "camera: 2\r\nsetting blur level to 4\r\nsetting background C:\\pics\\beach.png\r\n-1\r\n", "", 0,
     {"select_camera 2", "set_blur_level 4", "set_bg_image C:\\pics\\beach.png", "can_blur"}},
    {"ClampAndUnsignedCamera", {"-d=-1", "-b=15"}, {}, "camera: 4294967295\r\nsetting blur level to 10\r\n", "", 0,
     {"select_camera 4294967295", "set_blur_level 10"}},
    {"BlurNegativeIsZero", {"-b=-1"}, {}, "setting blur level to 0\r\n", "", 0, {"set_blur_level 0"}},
    {"BackgroundWithSpacesAndQuotes", {"-bg=C:\\My Pictures\\a \"b\".png"}, {},
     "setting background C:\\My Pictures\\a \"b\".png\r\n", "", 0, {"set_bg_image C:\\My Pictures\\a \"b\".png"}},
    {"BackgroundEmpty", {"-bg="}, {}, "setting background \r\n", "", 0, {"set_bg_image "}},
    {"QueryOnly", {"-quiet"}, {{"ZELCAM_FAKE_CAN_BLUR", "0"}}, "0\r\n", "", 0, {"can_blur"}},
    {"BadCameraAppliesNothing", {"-b=3", "-d=x", "-q"}, {}, "", "Invalid camera id: x\r\n", exit_failure, {}},
    {"CameraTooLarge", {"-d=4294967296"}, {}, "", "Camera id too large: 4294967296\r\n", exit_failure, {}},
    {"BadBlurAfterCamera", {"-q", "-bg=a.png", "-b=", "-d=2"}, {}, "camera: 2\r\n", "Invalid blur level: \r\n",
     exit_failure, {"select_camera 2"}},
    {"BlurTooLarge", {"-b=-4294967296"}, {}, "", "Blur level too large: -4294967296\r\n", exit_failure, {}},
    // Memory runs out once the camera is selected, at the next allocation.
    {"OutOfMemory", {"-d=2", "-bg=C:\\Pictures\\a name longer than a short string.png", "-q"},
     {{"ZELCAM_FAKE_FAIL_ALLOCATIONS_AFTER", "select_camera"}}, "camera: 2\r\n", "Out of memory\r\n", exit_failure,
     {"select_camera 2"}},
};

INSTANTIATE_TEST_SUITE_P(Runs, Commands, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// At every library call, the lines printed before it are already in the
// standard output file, whole (flushed), and the log file already holds the
// run's record.
class Order : public e2e::ToolTest {};

// For each call the library notes the sizes of the output and log files at that moment; the test
// works out the same sizes from the finished run and compares them.
TEST_F(Order, OutputLinesAndTheRecordPrecedeEachLibraryCall) {
    ASSERT_TRUE(test_support::make_folder(scratch + "Zelvora Nimbrel"));
    const std::string log_file = scratch + "Zelvora Nimbrel\\zelcam.log";
    const std::string sizes_file = scratch + "sizes.txt";
    // One number per expected call. With all four settings the calls see 1, 2 and 3 lines, and
    // can_blur sees 3 again because its answer is printed only after it returns.
    const struct {
        std::vector<std::string> args;
        std::vector<std::size_t> lines_before; // output lines printed before each call
    } runs[] = {
        {{"-q", "-bg=C:\\pics\\beach.png", "-b=4", "-d=2"}, {1, 2, 3, 3}},
        {{"-v"}, {0}},
        {{"-e"}, {0}},
        {{"-u"}, {0}},
        {{"-r"}, {0}},
    };
    for (const auto& c : runs) {
        // A log left by the previous run would be counted into this run's record size, and old
        // size lines would be taken for this run's calls.
        std::remove(log_file.c_str());
        std::remove(sizes_file.c_str());
        // The scratch path ends in a backslash, which is cut off for APPDATA.
        const e2e::ToolRun r =
            run(c.args, {{"APPDATA", scratch.substr(0, scratch.size() - 1)}, {"ZELCAM_RECORD_SIZES", sizes_file}});
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.exit_code, 0u);
        // Taken after the run has ended, so equality at each call also shows that nothing was
        // logged later.
        const std::size_t record_size = test_support::read_file(log_file).size();
        // An empty log would otherwise let the size comparisons below pass as 0 against 0.
        EXPECT_GT(record_size, 0u);

        std::vector<std::string> out_lines;
        test_support::split_crlf_lines(r.out, out_lines);
        std::istringstream sizes(test_support::read_file(sizes_file));
        std::size_t call = 0;
        for (std::string line; std::getline(sizes, line); ++call) {
            // Stops at a surplus call before it can index past the expected counts.
            ASSERT_LT(call, c.lines_before.size()) << line;
            std::size_t expected_out = 0;
            // The 2 is the line's CR LF, which splitting took off. "camera: 2" gives 9 + 2 = 11
            // bytes at the first call; "setting blur level to 4" adds 25, so the second expects
            // 36.
            for (std::size_t i = 0; i < c.lines_before[call]; ++i) expected_out += out_lines.at(i).size() + 2;
            // "<call> <stdout bytes> <log bytes>"; the call itself may hold blanks.
            const std::size_t log_at = line.rfind(' ');
            // Searching from the right keeps blanks in the call intact: "select_camera 2 11 95"
            // splits into "select_camera 2", "11" and "95".
            const std::size_t out_at = line.rfind(' ', log_at - 1);
            EXPECT_EQ(line.substr(0, out_at), r.calls.at(call));
            EXPECT_EQ(line.substr(out_at + 1, log_at - out_at - 1), std::to_string(expected_out)) << line;
            EXPECT_EQ(line.substr(log_at + 1), std::to_string(record_size)) << line;
        }
        // Catches calls that were never made, which the loop alone would pass over.
        EXPECT_EQ(call, c.lines_before.size());
    }
}

class Help : public e2e::ToolTest {};

TEST_F(Help, FirstLineIsTheStartNameAsTyped) {
    const std::string lines =
        " [options]\r\n"
        "-h             | Print this help\r\n"
        "-v             | Print the version\r\n"
        "-r             | Registers the virtual camera\r\n"
        "-u             | De-Registers the virtual camera\r\n"
        "-e             | Enumerate cameras\r\n"
        "-q             | Query if the system can perform blur\r\n"
        "-d=<camera_id> | Select a camera\r\n"
        "-b=<level>     | Set the blur level\r\n"
        "-bg=<image>    | Set the background image\r\n"
        "-m=<mode>      | Set the blur mode\r\n";
    const std::string tool = e2e::recording_tool();
    // Help is given for no arguments, for -h after another command, and for words that merely
    // begin with -h; the -r and -e typed before it are not carried out.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-h"}, {"-r", "-h"}, {"-hv"}, {"-e", "-help"}}) {
        const e2e::ToolRun r = run_tool(tool, args);
        EXPECT_EQ(r.out, tool + lines);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_EQ(r.calls, Calls{}) << "no library call for help";
    }
}

// The tool is copied together with its library, since it is tested beside the recording one, into
// a folder whose name has a blank.
TEST_F(Help, StartNameWithSpacesIsPrintedUnchanged) {
    const std::string folder = scratch + "my tools\\";
    ASSERT_TRUE(test_support::make_folder(folder));
    ASSERT_TRUE(test_support::copy_file(e2e::recording_tool(), folder + "zelcam.exe"));
    ASSERT_TRUE(test_support::copy_file(test_support::own_folder() + "zelcam.dll", folder + "zelcam.dll"));
    const e2e::ToolRun r = run_tool(folder + "zelcam.exe", {});
    // Only the first line is compared; the test above covers the rest of the help text.
    EXPECT_EQ(r.out.substr(0, r.out.find('\r')), folder + "zelcam.exe [options]");
}

} // namespace

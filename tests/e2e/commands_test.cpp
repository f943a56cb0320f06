// zelcam.exe against the recording library: exact bytes on both streams, the
// exit status as a Windows parent sees it, and the library calls in order.
#include <windows.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

using test_support::EnvChanges;
using e2e::exit_failure;
using Calls = std::vector<std::string>;

struct Case {
    const char* name;
    std::vector<std::string> args;
    EnvChanges env;
    std::string out;
    std::string err;
    std::uint32_t exit_code;
    Calls calls;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Commands : public e2e::ToolTest, public testing::WithParamInterface<Case> {};

TEST_P(Commands, GiveExactOutputExitCodeAndCalls) {
    const Case& c = GetParam();
    const e2e::ToolRun r = run(c.args, c.env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.calls, c.calls);
}

const EnvChanges two_cameras{{"ZELCAM_FAKE_CAMERAS", "5:Front|7:Rear"}};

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
    {"BadBlurAppliesNothing", {"-d=2", "-b=", "-bg=a"}, {}, "", "Invalid blur level: \r\n", exit_failure, {}},
    {"BlurTooLarge", {"-b=-4294967296"}, {}, "", "Blur level too large: -4294967296\r\n", exit_failure, {}},
};

INSTANTIATE_TEST_SUITE_P(Runs, Commands, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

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
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-h"}, {"-r", "-h"}, {"-hv"}, {"-e", "-help"}}) {
        const e2e::ToolRun r = run_tool(tool, args);
        EXPECT_EQ(r.out, tool + lines);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_EQ(r.calls, Calls{}) << "no library call for help";
    }
}

TEST_F(Help, StartNameWithSpacesIsPrintedUnchanged) {
    const std::string folder = scratch + "my tools\\";
    ASSERT_TRUE(test_support::make_folder(folder));
    ASSERT_TRUE(test_support::copy_file(e2e::recording_tool(), folder + "zelcam.exe"));
    ASSERT_TRUE(test_support::copy_file(test_support::own_folder() + "zelcam.dll", folder + "zelcam.dll"));
    const e2e::ToolRun r = run_tool(folder + "zelcam.exe", {});
    EXPECT_EQ(r.out.substr(0, r.out.find('\r')), folder + "zelcam.exe [options]");
}

} // namespace

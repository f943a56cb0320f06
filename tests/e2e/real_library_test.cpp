// zelcam.exe beside our own zelcam.dll: what a person sees across runs.
#include <windows.h>

#include <string>

#include "e2e.h"

namespace {

constexpr char camera_key[] = "Software\\Zelvora Nimbrel\\ZelCam";

std::string stored_text(const char* name) {
    char value[1024] = {};
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_CURRENT_USER, camera_key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return "<absent>";
    return value;
}

DWORD stored_number(const char* name) {
    DWORD value = 0xFFFFFFFF;
    DWORD size = sizeof value;
    RegGetValueA(HKEY_CURRENT_USER, camera_key, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

class RealLibrary : public e2e::ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        RegDeleteTreeA(HKEY_CURRENT_USER, camera_key);
    }
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, camera_key); }

    std::string out_of(const std::vector<std::string>& args) {
        const e2e::ToolRun r = run_tool(e2e::real_tool(), args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0u);
        return r.out;
    }
};

TEST_F(RealLibrary, RegisterListQueryAndDeRegister) {
    EXPECT_EQ(out_of({"-e"}), "");
    EXPECT_EQ(out_of({"-q"}), "0\r\n");

    EXPECT_EQ(out_of({"-r"}), "");
    std::string library = e2e::real_tool();
    library.replace(library.size() - 3, 3, "dll");
    EXPECT_EQ(stored_text("LibraryPath"), library);
    EXPECT_EQ(out_of({"-e"}), "0,ZelCam Virtual Camera\r\n");
    EXPECT_EQ(out_of({"-q"}), "1\r\n");

    EXPECT_EQ(out_of({"-u"}), "");
    EXPECT_EQ(stored_text("LibraryPath"), "<absent>");
    EXPECT_EQ(out_of({"-e"}), "");
    EXPECT_EQ(out_of({"-q"}), "0\r\n");
}

TEST_F(RealLibrary, SettingsPersistAcrossRuns) {
    EXPECT_EQ(out_of({"-d=3", "-b=12", "-bg=C:\\pics\\beach.png"}),
              "camera: 3\r\nsetting blur level to 10\r\nsetting background C:\\pics\\beach.png\r\n");
    EXPECT_EQ(out_of({"-b=4"}), "setting blur level to 4\r\n");
    EXPECT_EQ(stored_number("Camera"), 3u);
    EXPECT_EQ(stored_number("BlurLevel"), 4u);
    EXPECT_EQ(stored_text("Background"), "C:\\pics\\beach.png");
}

TEST_F(RealLibrary, VersionIsTheLibrarysOwn) { EXPECT_EQ(out_of({"-v"}), "ZelCam camera library 0.17.0\r\n"); }

} // namespace

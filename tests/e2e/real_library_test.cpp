// zelcam.exe beside our own zelcam.dll: what a person sees across runs, and
// what the registry holds after them.
//
// Wine reads COM classes only from the machine's Software\Classes and ignores
// the user's, which Windows merges in: after `-r` the per-user keys are
// checked exactly, then copied into the machine's classes so that the system
// device enumerator, and with it `-e`, sees the camera. regsvr32 writes the
// machine's keys itself.
#include <windows.h>

#include <string>

#include "camera_keys.h"
#include "e2e.h"
#include "registry_tree.h"
#include "wide_text.h"

namespace {

using namespace camera_keys;
using registry_tree::Tree;

constexpr char settings_key[] = "Software\\Zelvora Nimbrel\\ZelCam";

std::string stored_text(const char* name) {
    char value[1024] = {};
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_CURRENT_USER, settings_key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return "<absent>";
    return value;
}

DWORD stored_number(const char* name) {
    DWORD value = 0xFFFFFFFF;
    DWORD size = sizeof value;
    RegGetValueA(HKEY_CURRENT_USER, settings_key, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

std::string library_beside(const std::string& tool) {
    std::string library = tool;
    library.replace(library.size() - 3, 3, "dll");
    return library;
}

class RealLibrary : public e2e::ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        RegDeleteTreeA(HKEY_CURRENT_USER, settings_key);
        remove_registration();
    }
    void TearDown() override {
        RegDeleteTreeA(HKEY_CURRENT_USER, settings_key);
        remove_registration();
    }

    std::string out_of(const std::string& tool, const std::vector<std::string>& args) {
        const e2e::ToolRun r = run_tool(tool, args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0u);
        return r.out;
    }
    std::string out_of(const std::vector<std::string>& args) { return out_of(e2e::real_tool(), args); }

    void regsvr32(const std::vector<std::string>& args) {
        const e2e::ToolRun r = run_tool("C:\\windows\\system32\\regsvr32.exe", args);
        EXPECT_EQ(r.exit_code, 0u);
    }
};

// zelcam32.dll lies beside zelcam.dll in bin: -r registers it in the user's
// 32-bit view too, which under Wine is the 64-bit key itself (left as the
// 64-bit registration) and on Windows is kept in Wow6432Node.
TEST_F(RealLibrary, RegisterListQueryAndDeRegister) {
    const Tree user_before = registry_tree::read(HKEY_CURRENT_USER, classes);
    const Tree vendor_before = registry_tree::read(HKEY_CURRENT_USER, vendor_key);
    EXPECT_EQ(out_of({"-e"}), "");
    EXPECT_EQ(out_of({"-q"}), "0\r\n");

    EXPECT_EQ(out_of({"-r"}), "");
    EXPECT_EQ(registry_tree::read(HKEY_CURRENT_USER, class_key),
              expected_class(widen(library_beside(e2e::real_tool()))));
    EXPECT_EQ(registry_tree::read(HKEY_CURRENT_USER, device_key), expected_device());
    std::string library32 = library_beside(e2e::real_tool());
    library32.insert(library32.size() - 4, "32");
    EXPECT_EQ(read_in_view(HKEY_CURRENT_USER, KEY_WOW64_32KEY, ZELCAM_CAMERA_CLSID_TEXT),
              expected_class(widen(running_on_wine() ? library_beside(e2e::real_tool()) : library32)));
    EXPECT_EQ(stored_text("LibraryPath"), "<absent>");
    EXPECT_EQ(out_of({"-q"}), "1\r\n");
    copy_to_machine();
    // The prefix has no other video input device.
    EXPECT_EQ(out_of({"-e"}), "0,ZelCam Virtual Camera\r\n");

    EXPECT_EQ(out_of({"-u"}), "");
    const Tree user_after = registry_tree::read(HKEY_CURRENT_USER, classes);
    EXPECT_TRUE(user_after == user_before) << registry_tree::differences(user_before, user_after);
    const Tree vendor_after = registry_tree::read(HKEY_CURRENT_USER, vendor_key);
    EXPECT_TRUE(vendor_after == vendor_before) << registry_tree::differences(vendor_before, vendor_after);
    remove_registration();
    EXPECT_EQ(out_of({"-e"}), "");
    EXPECT_EQ(out_of({"-q"}), "0\r\n");
}

TEST_F(RealLibrary, QueryAnswersZeroOnceTheRegisteredFileIsGone) {
    // A copy of the tool and the library registers itself (without a
    // zelcam32.dll beside them, which is no failure), then its library is
    // deleted; the tool in bin, beside its own library, asks.
    const std::string tool = scratch + "zelcam.exe";
    ASSERT_TRUE(test_support::copy_file(e2e::real_tool(), tool));
    ASSERT_TRUE(test_support::copy_file(library_beside(e2e::real_tool()), library_beside(tool)));
    EXPECT_EQ(out_of(tool, {"-r"}), "");
    EXPECT_EQ(registry_tree::read(HKEY_CURRENT_USER, class_key), expected_class(widen(library_beside(tool))));
    EXPECT_EQ(out_of({"-q"}), "1\r\n");
    ASSERT_TRUE(DeleteFileA(library_beside(tool).c_str()));
    EXPECT_EQ(out_of({"-q"}), "0\r\n");
    EXPECT_EQ(out_of({"-u"}), "");
}

TEST_F(RealLibrary, Regsvr32RegistersForTheMachineAndRemovesIt) {
    const Tree machine_before = registry_tree::read(HKEY_LOCAL_MACHINE, classes);
    const std::string library = library_beside(e2e::real_tool());
    regsvr32({"/s", library});
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, class_key), expected_class(widen(library)));
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, device_key), expected_device());
    EXPECT_EQ(out_of({"-e"}), "0,ZelCam Virtual Camera\r\n");
    EXPECT_EQ(out_of({"-q"}), "1\r\n");

    regsvr32({"/u", "/s", library});
    const Tree machine_after = registry_tree::read(HKEY_LOCAL_MACHINE, classes);
    EXPECT_TRUE(machine_after == machine_before) << registry_tree::differences(machine_before, machine_after);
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

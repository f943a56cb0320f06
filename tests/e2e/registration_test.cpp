// "-r" end to end: the library path is derived from wherever the tool was
// started, checked, and handed to the library whole.
#include <string>
#include <vector>

#include "e2e.h"

namespace {

using e2e::exit_failure;
using Calls = std::vector<std::string>;

class Registration : public e2e::ToolTest {
protected:
    // Copies the tool into `folder` (created) under `name`; the recording
    // library goes beside it as zelcam.dll, where the loader looks for it.
    std::string install(const std::string& folder, const std::string& name) const {
        test_support::make_folder(folder);
        EXPECT_TRUE(test_support::copy_file(e2e::recording_tool(), folder + name));
        EXPECT_TRUE(test_support::copy_file(test_support::own_folder() + "zelcam.dll", folder + "zelcam.dll"));
        return folder + name;
    }
};

TEST_F(Registration, PassesTheLibraryBesideTheToolAndSucceedsWhateverItReports) {
    for (const char* result : {"0", "-1"}) {
        const e2e::ToolRun r = run({"-r"}, {{"ZELCAM_FAKE_RESULT", result}});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_EQ(r.calls, Calls{"register " + test_support::own_folder() + "zelcam.dll"});
    }
}

TEST_F(Registration, OnlyTheFileNamesEndingChanges) {
    const struct {
        const char* folder;
        const char* name;
        const char* library;
    } cases[] = {
        {"build.exe\\", "zelcam.exe", "build.exe\\zelcam.dll"},
        {"upper\\", "ZELCAM.EXE", "upper\\ZELCAM.dll"},
    };
    for (const auto& c : cases) {
        const e2e::ToolRun r = run_tool(install(scratch + c.folder, c.name), {"-reset"});
        EXPECT_EQ(r.err, "") << c.folder;
        EXPECT_EQ(r.exit_code, 0u) << c.folder;
        EXPECT_EQ(r.calls, Calls{"register " + scratch + c.library}) << c.folder;
    }
}

TEST_F(Registration, MissingLibraryOrFolderInItsPlaceIsNotFound) {
    // cam.exe looks for cam.dll, while the loader still finds zelcam.dll.
    const std::string tool = install(scratch + "tools\\", "cam.exe");
    const std::string library = scratch + "tools\\cam.dll";
    const e2e::ToolRun missing = run_tool(tool, {"-r"});
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "DLL not found ! " + library + "\r\n");
    EXPECT_EQ(missing.exit_code, exit_failure);
    EXPECT_EQ(missing.calls, Calls{});

    ASSERT_TRUE(test_support::make_folder(library));
    const e2e::ToolRun folder = run_tool(tool, {"-r"});
    EXPECT_EQ(folder.err, "DLL not found ! " + library + "\r\n");
    EXPECT_EQ(folder.exit_code, exit_failure);
    EXPECT_EQ(folder.calls, Calls{});
}

TEST_F(Registration, ToolNotEndingInExeIsReported) {
    const std::string tool = install(scratch + "odd.exe\\", "zelcam.bin");
    const e2e::ToolRun r = run_tool(tool, {"-r"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Module name doesn't match: " + tool + "\r\n");
    EXPECT_EQ(r.exit_code, exit_failure);
    EXPECT_EQ(r.calls, Calls{});
}

} // namespace

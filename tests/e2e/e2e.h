// Shared pieces of the end-to-end tests: the tool beside the recording camera
// library (this program's own folder) and the calls it recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "test_files.h"

namespace e2e {

constexpr std::uint32_t exit_failure = 0xFFFFFFFFu; // -1 as a Windows parent sees it

// zelcam.exe in this program's folder, beside the recording zelcam.dll.
std::string recording_tool();

// zelcam.exe in the build's bin folder, beside our own zelcam.dll.
std::string real_tool();

struct ToolRun : test_support::ProcessResult {
    std::vector<std::string> calls; // library calls, in order
};

// A scratch folder per test, removed after it; the recording library writes
// its calls there.
class ToolTest : public testing::Test {
protected:
    ToolRun run(const std::vector<std::string>& args, test_support::EnvChanges env = {}) const;
    // `code_page`: the one `args` are written in, as for test_support::run_process.
    ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args,
                     test_support::EnvChanges env = {}, UINT code_page = CP_ACP) const;

private:
    const test_support::TempFolder scratch_folder_;

protected:
    // The scratch folder's path ending in a backslash, ready for a name.
    const std::string scratch = scratch_folder_.path().string() + "\\";
};

} // namespace e2e

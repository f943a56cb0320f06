/*
 * Runs the tool as a child process and turns the record file it leaves into a list of library
 * calls. Both run forms end in run_tool, which names that file in the child's environment and
 * reads it once the process is done.
 */
#include "e2e.h"

#include <windows.h>

#include <cstdio>
#include <sstream>

namespace e2e {

std::string recording_tool() { return test_support::own_folder() + "zelcam.exe"; }

std::string real_tool() {
    char full[MAX_PATH];
    const DWORD n =
        GetFullPathNameA((test_support::own_folder() + "..\\bin\\zelcam.exe").c_str(), MAX_PATH, full, nullptr);
    return std::string(full, n);
}

ToolRun ToolTest::run(const std::vector<std::string>& args, test_support::EnvChanges env) const {
    return run_tool(recording_tool(), args, std::move(env));
}

ToolRun ToolTest::run_tool(const std::string& tool, const std::vector<std::string>& args,
                           test_support::EnvChanges env, UINT code_page) const {
    const std::string record = scratch + "calls.txt";
    // Tests run the tool repeatedly in one scratch folder; a run without calls would otherwise
    // show the previous run's.
    std::remove(record.c_str());
    env.emplace_back("ZELCAM_RECORD", record);
    ToolRun result;
    static_cast<test_support::ProcessResult&>(result) = test_support::run_process(tool, args, env, scratch, 60000, code_page);
    EXPECT_TRUE(result.started) << tool << ": error " << result.start_error;
    std::istringstream lines(test_support::read_file(record));
    for (std::string line; std::getline(lines, line);) result.calls.push_back(line);
    return result;
}

} // namespace e2e

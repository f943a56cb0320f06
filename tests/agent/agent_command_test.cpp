#include <gtest/gtest.h>

#include "agent_command.h"

namespace {

using zelcam_agent::Command;

TEST(AgentCommand, EachSwitchAloneIsItsCommandAnythingElseIsUnknown) {
    struct Case {
        std::vector<std::wstring> arguments;
        Command expected;
    };
    const Case cases[] = {
        {{}, Command::run},
        {{L"--quit"}, Command::quit},
        {{L"--add-camera"}, Command::add_camera},
        {{L"--remove-camera"}, Command::remove_camera},
        {{L"--QUIT"}, Command::unknown},
        {{L"/quit"}, Command::unknown},
        {{L"--quit="}, Command::unknown},
        {{L""}, Command::unknown},
        {{L"--quit", L"--quit"}, Command::unknown},
        {{L"--add-camera", L"--remove-camera"}, Command::unknown},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(zelcam_agent::command_of(row.arguments), row.expected)
            << (row.arguments.empty() ? "(none)" : std::string(row.arguments[0].begin(), row.arguments[0].end()));
    }
}

} // namespace

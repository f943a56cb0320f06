#include "agent_command.h"

namespace zelcam_agent {

Command command_of(const std::vector<std::wstring>& arguments) {
    if (arguments.empty()) return Command::run;
    if (arguments.size() > 1) return Command::unknown;
    const std::wstring& only = arguments.front();
    if (only == L"--quit") return Command::quit;
    if (only == L"--add-camera") return Command::add_camera;
    if (only == L"--remove-camera") return Command::remove_camera;
    return Command::unknown;
}

} // namespace zelcam_agent

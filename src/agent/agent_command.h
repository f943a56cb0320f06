// What zelcam-agent.exe is asked to do, from its arguments. Plain C++.
#pragma once

#include <string>
#include <vector>

namespace zelcam_agent {

enum class Command {
    run,           // no argument: serve this session's frames until quit or log-off
    quit,          // --quit: end every agent of the machine (for the installer)
    add_camera,    // --add-camera: create the Frame Server camera (for the installer, elevated)
    remove_camera, // --remove-camera: remove it
    unknown,       // anything else, or more than one argument
};

// `arguments` without the program's own name. Switches are matched exactly,
// as the installer writes them.
Command command_of(const std::vector<std::wstring>& arguments);

} // namespace zelcam_agent

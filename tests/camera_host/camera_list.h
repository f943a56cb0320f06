// The tool's list of cameras as the tests read it: `zelcam.exe -e` prints one
// line per video input device, its id (the position given to -d=), a comma
// and its name. Header only.
#pragma once

#include <sstream>
#include <string>

#include "wide_text.h"

namespace camera_host {

// The id of the device named `name` in `listing`; empty when not listed.
inline std::string listed_id(const std::string& listing, const std::wstring& name) {
    std::istringstream lines(listing);
    std::string line;
    const std::string wanted = "," + narrow(name);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto comma = line.find(',');
        if (comma != std::string::npos && line.substr(comma) == wanted) return line.substr(0, comma);
    }
    return {};
}

} // namespace camera_host

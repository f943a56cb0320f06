#include "log_sink.h"

#include <cstdlib>

std::string log_file_path() {
    const char* appdata = std::getenv("APPDATA");
    if (appdata == nullptr || *appdata == '\0') return {};
    return std::string(appdata) + "\\Zelvora Nimbrel\\zelcam.log";
}

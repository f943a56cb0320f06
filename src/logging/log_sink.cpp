/*
 * Joins the log file's path as pure text, touching no file.
 */
#include "log_sink.h"

std::wstring log_file_path(std::wstring_view appdata) {
    if (appdata.empty()) return {};
    return std::wstring(appdata) + L"\\Zelvora Nimbrel\\zelcam.log";
}

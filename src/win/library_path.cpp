/*
 * Works on text and bits alone: one function swaps a path's ending, the other packs an error code
 * into an HRESULT.
 */
#include "library_path.h"

std::optional<std::string> library_path_for(const std::string& exe_path) {
    static constexpr char ending[] = ".exe";
    constexpr std::size_t length = sizeof ending - 1;
    const std::size_t name_start = exe_path.find_last_of("\\/") + 1; // npos + 1 == 0
    // Keeps the subtraction below from wrapping on a short name; a bare ".exe" passes and gives
    // ".dll".
    if (exe_path.size() < name_start + length) return std::nullopt;
    const std::size_t at = exe_path.size() - length;
    for (std::size_t i = 0; i < length; ++i) {
        char c = exe_path[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return std::nullopt;
    }
    return exe_path.substr(0, at) + ".dll";
}

std::int32_t hresult_from_win32(std::uint32_t code) {
    const auto value = static_cast<std::int32_t>(code);
    if (value <= 0) return value;
    // Code 5 becomes 0x80070005.
    return static_cast<std::int32_t>((code & 0xFFFFu) | 0x80070000u);
}

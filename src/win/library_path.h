// Where the camera library lies: beside the tool, with the same base name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The library path for the tool at `exe_path`: the ".exe" that ends the file
// name (any letter case, as Windows file names are matched) replaced by
// ".dll". A ".exe" in a folder name is left alone. nullopt when the file name
// does not end in ".exe". Separators are '\' and '/'.
std::optional<std::string> library_path_for(const std::string& exe_path);

// The HRESULT form of a Win32 error code: codes that read as 0 or negative
// are kept, others become (code & 0xFFFF) | 0x80070000.
std::int32_t hresult_from_win32(std::uint32_t code);

// Conversions between UTF-16 and narrow text in a Windows code page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The system code page (CP_ACP, the "ANSI" one), as the tool's arguments and
// the camera library's texts are narrow.
constexpr unsigned system_code_page = 0;

// `text` in `code_page` as UTF-16. Bytes the code page does not define become
// U+FFFD (or what Windows maps them to); empty when the conversion fails.
std::wstring widen(std::string_view text, unsigned code_page = system_code_page);

// `text` in `code_page`. A character the code page lacks becomes its default
// character ("?"), never a look-alike ("best fit"), where the code page lets
// the caller refuse best fit; UTF-8 and the few code pages that take no flags
// have none to refuse. A character outside the Basic Multilingual Plane is
// two UTF-16 units and may become "??". Empty when the conversion fails.
std::string narrow(std::wstring_view text, unsigned code_page = system_code_page);

// `text` narrowed as by narrow(), cut at its end to at most `max_bytes` bytes
// without splitting a character: neither a multi-byte character of the code
// page nor a surrogate pair is ever cut in two. The whole text when it fits.
std::string narrow_within(std::wstring_view text, std::size_t max_bytes, unsigned code_page = system_code_page);

// Conversions between UTF-16 and narrow text in a Windows code page, and the
// UTF-16 forms of the environment and of file paths.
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

// The value of the environment variable `name` in the process's environment
// block, read afresh on every call, as UTF-16 whatever the code page: so a
// value with characters the code page lacks arrives whole. Empty when the
// variable is unset or empty.
std::wstring environment_value(const wchar_t* name);

// `path` as the wide file functions open it however long it is. A path of
// MAX_PATH (260) characters or more is made absolute (as GetFullPathNameW
// does, against the current folder) and put in its extended-length form:
// "\\?\C:\..." for a drive path, "\\?\UNC\server\share\..." for a UNC one,
// which the ANSI functions and the wide ones without it refuse (error 206).
// A shorter path, one already in a "\\?\" or "\\.\" form, and one that
// cannot be made absolute are returned unchanged, so that the usual rules
// (and errors) apply to them.
std::wstring openable_path(std::wstring_view path);

// `text` narrowed as by narrow(), cut at its end to at most `max_bytes` bytes
// without splitting a character: neither a multi-byte character of the code
// page nor a surrogate pair is ever cut in two. The whole text when it fits.
std::string narrow_within(std::wstring_view text, std::size_t max_bytes, unsigned code_page = system_code_page);

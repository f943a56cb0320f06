// The camera library's persistent state: named values of the current user's
// key HKEY_CURRENT_USER\Software\Zelvora Nimbrel\ZelCam. The key is created by
// the first write; the library removes it only where registration created it
// and left it empty (registration_record.h). Texts are narrow, in the system
// code page, unless a value says otherwise. Writes return 0 or the Windows error code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelcam_camera {

// The key's path below HKEY_CURRENT_USER.
inline constexpr char settings_key[] = "Software\\Zelvora Nimbrel\\ZelCam";

// The settings' value names: the camera's id (number), the selected
// device's moniker display name (UTF-16 string), the blur level (number) and
// the background picture's path (string).
inline constexpr char camera_value[] = "Camera";
inline constexpr char camera_device_value[] = "CameraDevice";
inline constexpr char blur_level_value[] = "BlurLevel";
inline constexpr char background_value[] = "Background";

// Stores `text` (copied) as the string value `name`, replacing any value of
// that name whatever its type.
std::int32_t store_text(const char* name, const char* text);

// Stores `text` (copied) as the string value `name` through the wide API, so
// that characters outside the system code page are kept.
std::int32_t store_wide_text(const char* name, const std::wstring& text);

// Stores `value` as the 32-bit number value `name`.
std::int32_t store_number(const char* name, std::uint32_t value);

// Removes the value `name`; ERROR_FILE_NOT_FOUND (2) when there is none.
std::int32_t remove_value(const char* name);

// The string value `name`; nullopt when the key or the value is missing or
// the value is not a string.
std::optional<std::string> stored_text(const char* name);

// The string value `name` as UTF-16, read through the wide API.
std::optional<std::wstring> stored_wide_text(const char* name);

} // namespace zelcam_camera

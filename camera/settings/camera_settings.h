// The settings a running camera shows, as the camera library's functions
// store them (registry_settings.h), and a notice of their change made by any
// process of this user.
#pragma once

#include <windows.h>

#include "registry_key.h"
#include "unique_handle.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zelcam_camera {

struct CameraSettings {
    std::optional<std::uint32_t> camera; // the selected camera's id, if one was ever selected
    std::wstring camera_device;          // the selected device's moniker display name; empty: none
    int blur_level = 0;                  // 0..10; a stored value outside that range reads as 0
    std::string background;              // picture path, narrow (system code page); empty: none
};

// The settings as they are stored now; what is missing or unreadable takes
// its default.
CameraSettings read_settings();

// Signals when a value of the settings key changes, whoever writes it. The
// key is created if it is missing, so that there is something to watch.
// `event()` is set on a change (and when the notice could not be armed, so
// that a waiter re-reads rather than waits forever); after it was seen, call
// `rearm()` before reading the settings again, so that no change made during
// the read is missed.
class SettingsChangeNotice {
public:
    SettingsChangeNotice();
    SettingsChangeNotice(const SettingsChangeNotice&) = delete;
    SettingsChangeNotice& operator=(const SettingsChangeNotice&) = delete;
    ~SettingsChangeNotice();

    HANDLE event() const;
    void rearm();

private:
    // The event first, so that it ends last: the keys' pending notices end
    // with them, before the event they would set is closed.
    UniqueHandle event_;
    RegistryKey key_;    // the settings key, watched for value changes
    RegistryKey parent_; // its parent, watched for the settings key's removal
};

} // namespace zelcam_camera

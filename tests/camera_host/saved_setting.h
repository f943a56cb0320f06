// The camera's stored settings as the tests see them: the key below
// HKEY_CURRENT_USER, and one value of it kept as it was and put back at the
// end of a test program.
#pragma once

#include <windows.h>

#include <vector>

namespace camera_host {

// HKEY_CURRENT_USER\<camera_settings_key> holds the camera's settings.
constexpr const char* camera_settings_key = "Software\\Zelvora Nimbrel\\ZelCam";

// Reads the value `name` (a static text) when made; when it ends, writes it
// back with its type and bytes, or removes it when it was absent.
class SavedSetting {
public:
    explicit SavedSetting(const char* name);
    SavedSetting(const SavedSetting&) = delete;
    SavedSetting& operator=(const SavedSetting&) = delete;
    ~SavedSetting();

private:
    const char* name_;
    std::vector<BYTE> bytes_;
    DWORD type_ = 0;
    bool present_ = false;
};

// Every setting of the camera's, each kept as SavedSetting keeps one: for a
// test program that selects a webcam as well as changing the picture.
struct SavedSettings {
    SavedSetting camera{"Camera"};
    SavedSetting device{"CameraDevice"};
    SavedSetting level{"BlurLevel"};
    SavedSetting background{"Background"};
};

} // namespace camera_host

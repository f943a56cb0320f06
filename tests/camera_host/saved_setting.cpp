/*
 * Saves one registry value in the constructor and restores it in the destructor, so the object has
 * to outlive whatever changes the setting.
 */
#include "saved_setting.h"

namespace camera_host {

SavedSetting::SavedSetting(const char* name) : name_(name) {
    // RRF_NOEXPAND: a REG_EXPAND_SZ comes back, and goes back, as stored.
    DWORD size = 0;
    if (RegGetValueA(HKEY_CURRENT_USER, camera_settings_key, name, RRF_RT_ANY | RRF_NOEXPAND, &type_, nullptr,
                     &size) != ERROR_SUCCESS)
        return;
    bytes_.resize(size);
    present_ = RegGetValueA(HKEY_CURRENT_USER, camera_settings_key, name, RRF_RT_ANY | RRF_NOEXPAND, &type_,
                            bytes_.data(), &size) == ERROR_SUCCESS;
    // The size asked for first may exceed what was read, so the buffer is cut to the bytes to
    // write back.
    bytes_.resize(size);
}

SavedSetting::~SavedSetting() {
    if (present_)
        RegSetKeyValueA(HKEY_CURRENT_USER, camera_settings_key, name_, type_, bytes_.data(),
                        static_cast<DWORD>(bytes_.size()));
    else
        RegDeleteKeyValueA(HKEY_CURRENT_USER, camera_settings_key, name_);
}

} // namespace camera_host

#include "camera_settings.h"

#include "registry_settings.h"

namespace zelcam_camera {
namespace {

std::optional<std::uint32_t> stored_number(const char* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_CURRENT_USER, settings_key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // RegGetValue checks the size only of a REG_BINARY read as a number: a
    // REG_DWORD of fewer bytes (anyone can store one) comes back as success
    // with those bytes alone, the rest of `value` as it was.
    if (size != sizeof value) return std::nullopt;
    return value;
}

// The key that holds the settings key; the settings key's own removal is a
// change of its names.
const char parent_key[] = "Software\\Zelvora Nimbrel";

void open_for_notice(const char* path, RegistryKey& key) {
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_NOTIFY, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS) {
        key.reset();
    }
}

// Asks for one notice of a `filter` change of `key` on `event`.
bool arm(const RegistryKey& key, DWORD filter, HANDLE event) {
    if (!key) return false;
    // Before Windows 8 an asynchronous notification belongs to the thread that
    // asked for it and ends when that thread ends; REG_NOTIFY_THREAD_AGNOSTIC
    // (Windows 8 and later) frees it from the thread. Windows 7 refuses the
    // flag as an invalid parameter, so ask again without it: the waiting
    // thread arms the notice itself, which is right either way. Wine 8 takes
    // the flag and ties no notification to a thread, with or without it.
    LSTATUS status = RegNotifyChangeKeyValue(key.get(), FALSE, filter | REG_NOTIFY_THREAD_AGNOSTIC, event, TRUE);
    if (status == ERROR_INVALID_PARAMETER) status = RegNotifyChangeKeyValue(key.get(), FALSE, filter, event, TRUE);
    return status == ERROR_SUCCESS;
}

} // namespace

CameraSettings read_settings() {
    CameraSettings settings;
    settings.camera = stored_number(camera_value);
    settings.camera_device = stored_wide_text(camera_device_value).value_or(std::wstring());
    const auto level = stored_number(blur_level_value);
    if (level && *level <= 10) settings.blur_level = static_cast<int>(*level);
    settings.background = stored_text(background_value).value_or(std::string());
    return settings;
}

// Manual reset: the event stays set until rearm(), so a waiter that looks
// late still sees the change.
SettingsChangeNotice::SettingsChangeNotice() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { rearm(); }

SettingsChangeNotice::~SettingsChangeNotice() = default;

HANDLE SettingsChangeNotice::event() const { return event_.get(); }

void SettingsChangeNotice::rearm() {
    if (!event_.valid()) return;
    // Both keys are opened afresh each time: a settings key that was removed
    // is made again and watched (a removed key's handle sees no more
    // changes, and removal is no value change that Wine reports), and
    // neither key keeps a pending notification from before, so none pile up.
    // Closing a key may signal its pending notification, so the event is
    // reset after the close; the caller reads the settings after this, so a
    // change made in between is not lost.
    key_.reset();
    parent_.reset();
    ResetEvent(event_.get());
    open_for_notice(parent_key, parent_);
    open_for_notice(settings_key, key_);
    const bool armed = arm(parent_, REG_NOTIFY_CHANGE_NAME, event_.get()) &&
                       arm(key_, REG_NOTIFY_CHANGE_LAST_SET, event_.get());
    if (!armed) SetEvent(event_.get());
}

} // namespace zelcam_camera

#include "registry_settings.h"

#include <windows.h>

#include "registry_key.h"

#include <cstring>
#include <cwchar>

namespace zelcam_camera {
namespace {

// Opens the settings key for writing into `key`, creating it when it is
// missing.
LSTATUS create_for_writing(RegistryKey& key) {
    return RegCreateKeyExA(HKEY_CURRENT_USER, settings_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                           nullptr, key.put(), nullptr);
}

// Key and value names are ASCII: each byte is its UTF-16 unit.
std::wstring ascii_wide(const char* name) { return std::wstring(name, name + std::strlen(name)); }

std::int32_t store(const char* name, DWORD type, const void* data, std::size_t size) {
    RegistryKey key;
    LSTATUS status = create_for_writing(key);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    }
    return static_cast<std::int32_t>(status);
}

} // namespace

std::int32_t store_text(const char* name, const char* text) {
    // The stored size counts the terminating NUL, as the registry expects of REG_SZ.
    return store(name, REG_SZ, text, std::strlen(text) + 1);
}

std::int32_t store_wide_text(const char* name, const std::wstring& text) {
    RegistryKey key;
    LSTATUS status = create_for_writing(key);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key.get(), ascii_wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    return static_cast<std::int32_t>(status);
}

std::int32_t store_number(const char* name, std::uint32_t value) {
    const DWORD data = value;
    return store(name, REG_DWORD, &data, sizeof data);
}

std::int32_t remove_value(const char* name) {
    return static_cast<std::int32_t>(RegDeleteKeyValueA(HKEY_CURRENT_USER, settings_key, name));
}

std::optional<std::string> stored_text(const char* name) {
    // RegGetValueA opens the key itself and guarantees the NUL terminator. The
    // value can grow between the size query and the read: ask again then.
    for (;;) {
        DWORD size = 0;
        LSTATUS status = RegGetValueA(HKEY_CURRENT_USER, settings_key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size);
        if (status != ERROR_SUCCESS) return std::nullopt;
        std::string text(size, '\0');
        status = RegGetValueA(HKEY_CURRENT_USER, settings_key, name, RRF_RT_REG_SZ, nullptr, text.data(), &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return std::nullopt;
        text.resize(std::strlen(text.c_str()));
        return text;
    }
}

std::optional<std::wstring> stored_wide_text(const char* name) {
    const std::wstring key_name = ascii_wide(settings_key);
    const std::wstring wide_name = ascii_wide(name);
    for (;;) {
        DWORD size = 0;
        LSTATUS status =
            RegGetValueW(HKEY_CURRENT_USER, key_name.c_str(), wide_name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size);
        if (status != ERROR_SUCCESS) return std::nullopt;
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        status = RegGetValueW(HKEY_CURRENT_USER, key_name.c_str(), wide_name.c_str(), RRF_RT_REG_SZ, nullptr,
                              text.data(), &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return std::nullopt;
        text.resize(std::wcslen(text.c_str()));
        return text;
    }
}

} // namespace zelcam_camera

#include "registration_record.h"

#include "registry_key.h"

#include <algorithm>
#include <iterator>

namespace zelcam_camera {
namespace {

const wchar_t vendor_key[] = L"Software\\Zelvora Nimbrel";
const wchar_t record_key[] = L"Software\\Zelvora Nimbrel\\ZelCam";
const wchar_t record_value[] = L"Registration";
const std::wstring own_tag = L"record:";

bool has_tag(const std::wstring& entry, const std::wstring& tag_with_colon) {
    return entry.compare(0, tag_with_colon.size(), tag_with_colon) == 0;
}

LSTATUS write_list(HKEY root, const std::vector<std::wstring>& entries) {
    RegistryKey key;
    LSTATUS status = RegOpenKeyExW(root, record_key, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put());
    if (status != ERROR_SUCCESS) return status;
    // Each entry with its NUL, and one more NUL ending the list.
    std::wstring data;
    for (const std::wstring& entry : entries) data += entry + L'\0';
    data += L'\0';
    return RegSetValueExW(key.get(), record_value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size() * sizeof(wchar_t)));
}

bool empty_key(HKEY root, const wchar_t* path) {
    RegistryKey key;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) return false;
    DWORD subkeys = 1;
    DWORD values = 1;
    const LSTATUS status = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr);
    return status == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

} // namespace

std::vector<std::wstring> recorded_keys(HKEY root) {
    RegistryKey key;
    if (RegOpenKeyExW(root, record_key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) return {};
    std::wstring data;
    LSTATUS status = ERROR_MORE_DATA;
    // The value can grow between the size query and the read: ask again then.
    while (status == ERROR_MORE_DATA) {
        DWORD size = 0;
        status = RegGetValueW(key.get(), nullptr, record_value, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size);
        if (status != ERROR_SUCCESS) break;
        data.assign(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        status = RegGetValueW(key.get(), nullptr, record_value, RRF_RT_REG_MULTI_SZ, nullptr, data.data(), &size);
    }
    key.reset();
    std::vector<std::wstring> entries;
    if (status != ERROR_SUCCESS) return entries;
    for (std::size_t start = 0; start < data.size();) {
        const std::size_t end = std::min(data.find(L'\0', start), data.size());
        if (end > start) entries.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::int32_t record_keys(HKEY root, const std::vector<std::wstring>& entries) {
    std::vector<std::wstring> list = recorded_keys(root);
    for (const wchar_t* path : {vendor_key, record_key}) {
        RegistryKey key;
        DWORD disposition = 0;
        const LSTATUS status = RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               KEY_QUERY_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), &disposition);
        if (status != ERROR_SUCCESS) return static_cast<std::int32_t>(status);
        const std::wstring entry = own_tag + path;
        if (disposition == REG_CREATED_NEW_KEY && std::find(list.begin(), list.end(), entry) == list.end())
            list.push_back(entry);
    }
    for (const std::wstring& entry : entries) {
        if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
    }
    return static_cast<std::int32_t>(write_list(root, list));
}

void forget_keys(HKEY root, const std::wstring& tag) {
    const std::vector<std::wstring> before = recorded_keys(root);
    if (before.empty()) return;
    std::vector<std::wstring> kept;
    const std::wstring prefix = tag + L':';
    std::copy_if(before.begin(), before.end(), std::back_inserter(kept),
                 [&](const std::wstring& entry) { return !has_tag(entry, prefix); });
    const bool only_own = std::all_of(kept.begin(), kept.end(),
                                      [](const std::wstring& entry) { return has_tag(entry, own_tag); });
    if (!only_own) {
        if (kept.size() != before.size()) write_list(root, kept);
        return;
    }
    {
        RegistryKey key;
        if (RegOpenKeyExW(root, record_key, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS)
            RegDeleteValueW(key.get(), record_value);
    }
    // Innermost first; a key that gained values or subkeys meanwhile (the
    // settings, say) stays.
    for (const wchar_t* path : {record_key, vendor_key}) {
        const bool created = std::find(kept.begin(), kept.end(), own_tag + path) != kept.end();
        if (!created || !empty_key(root, path)) break;
        RegDeleteKeyExW(root, path, KEY_WOW64_64KEY, 0);
    }
}

} // namespace zelcam_camera

// The camera's registration as the tests expect to find it in the registry,
// the same per user and for the machine, below a root's Software\Classes.
#pragma once

#include "camera_identity.h"
#include "registry_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace camera_keys {

inline const std::wstring classes = L"Software\\Classes";
inline const std::wstring class_key = classes + L"\\CLSID\\" ZELCAM_CAMERA_CLSID_TEXT;
inline const std::wstring category_key = classes + L"\\CLSID\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}";
inline const std::wstring device_key = category_key + L"\\Instance\\" ZELCAM_CAMERA_CLSID_TEXT;

// Where the 32-bit view of a root's CLSID is stored, read from a 64-bit
// process: on Windows for both roots, under Wine for the machine's only
// (Wine shows the user's CLSID in both views).
inline const std::wstring class_key32 = classes + L"\\Wow6432Node\\CLSID\\" ZELCAM_CAMERA_CLSID_TEXT;
inline const std::wstring category_key32 = classes + L"\\Wow6432Node\\CLSID\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}";
inline const std::wstring device_key32 = category_key32 + L"\\Instance\\" ZELCAM_CAMERA_CLSID_TEXT;

// Where registration keeps its list of the keys it created, per root.
inline const std::wstring vendor_key = L"Software\\Zelvora Nimbrel";
inline const std::wstring record_key = vendor_key + L"\\ZelCam";

inline bool running_on_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The tree at `path` below the root's CLSID key as the given view shows it
// (KEY_WOW64_32KEY or KEY_WOW64_64KEY).
inline registry_tree::Tree read_in_view(HKEY root, REGSAM view, const std::wstring& path_below_clsid) {
    HKEY clsid = nullptr;
    if (RegOpenKeyExW(root, (classes + L"\\CLSID").c_str(), 0, KEY_READ | view, &clsid) != ERROR_SUCCESS) return {};
    registry_tree::Tree tree = registry_tree::read(clsid, path_below_clsid);
    RegCloseKey(clsid);
    return tree;
}

// The two keys the camera's registration consists of, as they must read for
// a library at `path`.
inline registry_tree::Tree expected_class(const std::wstring& path) {
    return {{L"", {}},
            {L"InprocServer32", {{L"", registry_tree::text(path)}, {L"ThreadingModel", registry_tree::text(L"Both")}}}};
}
inline registry_tree::Tree expected_device() {
    return {{L"",
             {{L"FriendlyName", registry_tree::text(L"ZelCam Virtual Camera")},
              {L"CLSID", registry_tree::text(ZELCAM_CAMERA_CLSID_TEXT)}}}};
}

// Removes the camera's keys under both roots in both views, the user's
// category keys (and CLSID) when nothing is left in them, and the machine's
// registration record, so that every test starts from the same
// user's classes whatever an earlier one left. (The machine's category keys
// belong to the system.)
inline void remove_registration() {
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (const std::wstring* key : {&class_key, &device_key, &class_key32, &device_key32})
            ASSERT_TRUE(registry_tree::remove(root, *key));
    }
    registry_tree::remove_if_empty(HKEY_CURRENT_USER, category_key + L"\\Instance");
    registry_tree::remove_if_empty(HKEY_CURRENT_USER, category_key);
    registry_tree::remove_if_empty(HKEY_CURRENT_USER, classes + L"\\CLSID");
    // The machine's list of created keys, which a failed test can leave.
    ASSERT_TRUE(registry_tree::remove(HKEY_LOCAL_MACHINE, vendor_key));
}

// Shows the per-user registration to this process's COM: Wine reads COM
// classes only from the machine's Software\Classes, while Windows merges the
// user's classes in.
inline void copy_to_machine() {
    ASSERT_TRUE(registry_tree::copy(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, class_key));
    ASSERT_TRUE(registry_tree::copy(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, device_key));
}

} // namespace camera_keys

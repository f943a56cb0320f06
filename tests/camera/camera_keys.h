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

// Removes the camera's keys under both roots, and the user's category keys
// when nothing is left in them, so that every test starts from the same
// user's classes whatever an earlier one left. (The machine's category keys
// belong to the system.)
inline void remove_registration() {
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        ASSERT_TRUE(registry_tree::remove(root, class_key));
        ASSERT_TRUE(registry_tree::remove(root, device_key));
    }
    registry_tree::remove_if_empty(HKEY_CURRENT_USER, category_key + L"\\Instance");
    registry_tree::remove_if_empty(HKEY_CURRENT_USER, category_key);
}

// Shows the per-user registration to this process's COM: Wine reads COM
// classes only from the machine's Software\Classes, while Windows merges the
// user's classes in.
inline void copy_to_machine() {
    ASSERT_TRUE(registry_tree::copy(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, class_key));
    ASSERT_TRUE(registry_tree::copy(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, device_key));
}

} // namespace camera_keys

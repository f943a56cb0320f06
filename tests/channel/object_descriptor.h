// A named object's security descriptor read back (GetSecurityInfo), for
// tests under Wine, which keeps descriptors but enforces none of them.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

inline std::string sid_text(PSID sid) {
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "?";
    std::string value(text);
    LocalFree(text);
    return value;
}

inline std::string sid_text(const std::vector<std::uint8_t>& sid) {
    return sid.empty() ? "" : sid_text(const_cast<std::uint8_t*>(sid.data()));
}

struct Descriptor {
    std::string owner;
    bool is_protected = false;
    std::vector<std::pair<std::string, DWORD>> allowed; // SID text, mask; in order
    int other_aces = 0;
};

inline Descriptor read_descriptor(HANDLE object) {
    Descriptor read;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return read;
    }
    if (owner != nullptr) read.owner = sid_text(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision)) read.is_protected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ++read.other_aces;
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        read.allowed.emplace_back(sid_text(&allowed->SidStart), allowed->Mask);
    }
    LocalFree(descriptor);
    return read;
}

} // namespace test_support

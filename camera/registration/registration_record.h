// The list of keys that registrations had to create, kept so that
// unregistering removes exactly those. A key's class name cannot serve as a
// mark: Wine replaces the class of an existing key whenever RegCreateKeyEx
// opens it, also as the last existing key of a longer path it creates (so
// creating CLSID\{camera}\InprocServer32 below a new CLSID key wipes that
// key's class), and whenever another process (devenum, COM, any program) does
// so; a parent key that lost its mark would stay behind. Windows keeps the
// class of an existing key.
//
// The list is the REG_MULTI_SZ value "Registration" of
// <root>\Software\Zelvora Nimbrel\ZelCam, always in the 64-bit view (on
// HKEY_LOCAL_MACHINE that key is redirected for 32-bit processes otherwise),
// one entry a line: "<tag>:<path below root>". The caller chooses the tags
// (one per registry view); the record notes the keys it creates to hold the
// value under the tag "record" and removes them, once empty, with the value.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelcam_camera {

// The entries, in the order they were added; empty when there is no record.
std::vector<std::wstring> recorded_keys(HKEY root);

// Adds the entries that are not listed yet, creating the record (and its key)
// if needed. 0 or a Windows error code.
std::int32_t record_keys(HKEY root, const std::vector<std::wstring>& entries);

// Removes every entry that begins with `tag` and ':'. When no entry but the
// record's own is left, the value goes, and then each key created to hold it
// that holds nothing any more.
void forget_keys(HKEY root, const std::wstring& tag);

} // namespace zelcam_camera

#include "camera_registration.h"

#include "camera_identity.h"
#include "registration_record.h"
#include "registry_key.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelcam_camera {
namespace {

#define CLASSES_KEY L"Software\\Classes"
#define CLSID_KEY CLASSES_KEY L"\\CLSID"
#define CATEGORY_KEY CLSID_KEY L"\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}"
#define INSTANCES_KEY CATEGORY_KEY L"\\Instance"

const wchar_t camera_class_key[] = CLSID_KEY L"\\" ZELCAM_CAMERA_CLSID_TEXT;
const wchar_t server_key[] = CLSID_KEY L"\\" ZELCAM_CAMERA_CLSID_TEXT L"\\InprocServer32";
const wchar_t device_key[] = INSTANCES_KEY L"\\" ZELCAM_CAMERA_CLSID_TEXT;
const wchar_t media_source_class_key[] = CLSID_KEY L"\\" ZELCAM_MEDIA_SOURCE_CLSID_TEXT;
const wchar_t media_source_server_key[] = CLSID_KEY L"\\" ZELCAM_MEDIA_SOURCE_CLSID_TEXT L"\\InprocServer32";

// The keys above the camera's own that registering may have to create,
// outermost first; each is the parent of the next, and the last two are
// the parents of the camera's two keys. The media source's class needs only
// the first two.
const wchar_t* const parent_keys[] = {CLASSES_KEY, CLSID_KEY, CATEGORY_KEY, INSTANCES_KEY};
const wchar_t* const media_source_parent_keys[] = {CLASSES_KEY, CLSID_KEY};

#undef INSTANCES_KEY
#undef CATEGORY_KEY
#undef CLSID_KEY
#undef CLASSES_KEY

HKEY root_key(ClassesRoot root) { return root == ClassesRoot::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

LSTATUS set_text(HKEY key, const wchar_t* name, const std::wstring& text) {
    // REG_SZ's size counts the terminating NUL.
    const auto size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size);
}

REGSAM view_access(View view) { return view == View::bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

// The tag of a view's entries in the registration record.
std::wstring view_tag(View view) { return view == View::bits64 ? L"64" : L"32"; }

// The media source's own tag, so that removing one registration never
// forgets the parents the other created.
const wchar_t media_source_tag[] = L"mf64";

// Creates the `parents` that are missing in `view`, one level at a time,
// and adds each one it created to the record under `tag`, so that
// unregistering knows it is ours to remove.
//
// On Windows the 32-bit view of Software\Classes\CLSID is the key
// Software\Classes\Wow6432Node\CLSID, which Windows itself provides; it is
// not listed among the parents.
template <std::size_t count>
LSTATUS create_parents(HKEY root, View view, const wchar_t* const (&parents)[count], const std::wstring& tag) {
    std::vector<std::wstring> created;
    LSTATUS status = ERROR_SUCCESS;
    for (const wchar_t* path : parents) {
        RegistryKey key;
        DWORD disposition = 0;
        status = RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_CREATE_SUB_KEY | view_access(view), nullptr, key.put(), &disposition);
        if (status != ERROR_SUCCESS) break;
        if (disposition == REG_CREATED_NEW_KEY) created.push_back(tag + L':' + path);
    }
    if (status == ERROR_SUCCESS && !created.empty()) status = record_keys(root, created);
    if (status != ERROR_SUCCESS) {
        // Unrecorded, these would stay: they go now, innermost first.
        for (auto entry = created.rbegin(); entry != created.rend(); ++entry)
            RegDeleteKeyExW(root, entry->c_str() + tag.size() + 1, view_access(view), 0);
    }
    return status;
}

// Creates `path` below `root` in `view` (its parents exist) and sets the
// given text values, in order.
LSTATUS write_key(HKEY root, View view, const wchar_t* path,
                  std::initializer_list<std::pair<const wchar_t*, std::wstring>> values) {
    RegistryKey key;
    LSTATUS status = RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | view_access(view), nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    for (const auto& [name, text] : values) {
        status = set_text(key.get(), name, text);
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

// Deletes the tree at `path` in `view`. RegDeleteTreeW takes no view, so the
// parent is opened in the view and the last part deleted below it.
LSTATUS delete_tree(HKEY root, View view, const wchar_t* path) {
    const std::wstring_view whole(path);
    const std::size_t cut = whole.rfind(L'\\');
    const std::wstring parent(whole.substr(0, cut));
    const std::wstring name(whole.substr(cut + 1));
    RegistryKey key;
    LSTATUS status = RegOpenKeyExW(root, parent.c_str(), 0,
                                   DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE |
                                       view_access(view),
                                   key.put());
    if (status == ERROR_SUCCESS) status = RegDeleteTreeW(key.get(), name.c_str());
    return status == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : status;
}

// Whether the key at `path` in `view` holds neither subkeys nor values.
bool empty_key(HKEY root, View view, const wchar_t* path) {
    RegistryKey key;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | view_access(view), key.put()) != ERROR_SUCCESS) return false;
    DWORD subkeys = 1;
    DWORD values = 1;
    return RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                            nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys == 0 && values == 0;
}

// Removes each of `parents` that `tag`'s registrations created, innermost
// first, once it holds nothing; a parent that holds something now (another
// program's device, say) stays, and so do the ones above it. Then the record
// forgets the tag's entries.
template <std::size_t count>
void remove_parents(HKEY root, View view, const wchar_t* const (&parents)[count], const std::wstring& tag) {
    const std::vector<std::wstring> recorded = recorded_keys(root);
    for (auto parent = std::rbegin(parents); parent != std::rend(parents); ++parent) {
        const std::wstring entry = tag + L':' + *parent;
        if (std::find(recorded.begin(), recorded.end(), entry) == recorded.end()) continue;
        if (!empty_key(root, view, *parent) || RegDeleteKeyExW(root, *parent, view_access(view), 0) != ERROR_SUCCESS)
            break;
    }
    forget_keys(root, tag);
}

// The default value of `path` below `root` in `view` as text (REG_EXPAND_SZ
// expanded).
std::optional<std::wstring> default_text(HKEY root, View view, const wchar_t* path) {
    RegistryKey key;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | view_access(view), key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    // A REG_EXPAND_SZ value is expanded and read as REG_SZ.
    const DWORD accepted = RRF_RT_REG_SZ;
    // The value can grow between the size query and the read: ask again then.
    for (;;) {
        DWORD size = 0;
        if (RegGetValueW(key.get(), nullptr, nullptr, accepted, nullptr, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LSTATUS status = RegGetValueW(key.get(), nullptr, nullptr, accepted, nullptr, text.data(), &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return std::nullopt;
        text.resize(wcsnlen(text.c_str(), text.size()));
        return text;
    }
}

} // namespace

std::int32_t register_camera(ClassesRoot root, View view, const std::wstring& library_path) {
    if (library_path.empty()) return ERROR_INVALID_PARAMETER;
    const HKEY base = root_key(root);
    // Whatever an earlier registration left in the camera's own keys goes, so
    // that they hold exactly these values.
    for (const wchar_t* key : {camera_class_key, device_key}) {
        const LSTATUS status = delete_tree(base, view, key);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return static_cast<std::int32_t>(status);
    }
    LSTATUS status = create_parents(base, view, parent_keys, view_tag(view));
    if (status == ERROR_SUCCESS)
        status = write_key(base, view, server_key, {{nullptr, library_path}, {L"ThreadingModel", L"Both"}});
    if (status == ERROR_SUCCESS) {
        status = write_key(base, view, device_key,
                           {{L"FriendlyName", ZELCAM_CAMERA_FRIENDLY_NAME}, {L"CLSID", ZELCAM_CAMERA_CLSID_TEXT}});
    }
    if (status != ERROR_SUCCESS) unregister_camera(root, view);
    return static_cast<std::int32_t>(status);
}

std::int32_t unregister_camera(ClassesRoot root, View view) {
    const HKEY base = root_key(root);
    const LSTATUS class_status = delete_tree(base, view, camera_class_key);
    const LSTATUS device_status = delete_tree(base, view, device_key);
    remove_parents(base, view, parent_keys, view_tag(view));
    if (class_status == ERROR_FILE_NOT_FOUND && device_status == ERROR_FILE_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
    for (const LSTATUS status : {class_status, device_status}) {
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return static_cast<std::int32_t>(status);
    }
    return ERROR_SUCCESS;
}

std::int32_t register_media_source(const std::wstring& library_path) {
    if (library_path.empty()) return ERROR_INVALID_PARAMETER;
    LSTATUS status = delete_tree(HKEY_LOCAL_MACHINE, View::bits64, media_source_class_key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return static_cast<std::int32_t>(status);
    status = create_parents(HKEY_LOCAL_MACHINE, View::bits64, media_source_parent_keys, media_source_tag);
    if (status == ERROR_SUCCESS) {
        status = write_key(HKEY_LOCAL_MACHINE, View::bits64, media_source_server_key,
                           {{nullptr, library_path}, {L"ThreadingModel", L"Both"}});
    }
    if (status != ERROR_SUCCESS) unregister_media_source();
    return static_cast<std::int32_t>(status);
}

std::int32_t unregister_media_source() {
    const LSTATUS status = delete_tree(HKEY_LOCAL_MACHINE, View::bits64, media_source_class_key);
    remove_parents(HKEY_LOCAL_MACHINE, View::bits64, media_source_parent_keys, media_source_tag);
    return static_cast<std::int32_t>(status);
}

bool media_source_class_present() {
    RegistryKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, media_source_class_key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                         key.put()) == ERROR_SUCCESS;
}

bool is_file(const std::wstring& path) {
    if (path.empty()) return false;
    std::wstring name = path;
    // A full path of MAX_PATH characters or more is reachable only in its
    // \\?\ form, whatever the process's long-path setting.
    const bool drive = path.size() > 2 && path[1] == L':' && path[2] == L'\\';
    const bool unc = path.size() > 2 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.';
    if (path.size() >= MAX_PATH && drive) name = L"\\\\?\\" + path;
    if (path.size() >= MAX_PATH && unc) name = L"\\\\?\\UNC\\" + path.substr(2);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool camera_class_present(ClassesRoot root, View view) {
    RegistryKey key;
    return RegOpenKeyExW(root_key(root), camera_class_key, 0, KEY_QUERY_VALUE | view_access(view), key.put()) ==
           ERROR_SUCCESS;
}

bool camera_loadable() {
    for (const ClassesRoot root : {ClassesRoot::user, ClassesRoot::machine}) {
        for (const View view : {View::bits64, View::bits32}) {
            const auto path = default_text(root_key(root), view, server_key);
            if (path && is_file(*path)) return true;
        }
    }
    return false;
}

} // namespace zelcam_camera

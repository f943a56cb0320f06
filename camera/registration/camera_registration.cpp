#include "camera_registration.h"

#include "camera_identity.h"

#include <windows.h>

#include <cwchar>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zelcam_camera {
namespace {

#define CLASSES_KEY L"Software\\Classes"
#define CLSID_KEY CLASSES_KEY L"\\CLSID"
#define CATEGORY_KEY CLSID_KEY L"\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}"
#define INSTANCES_KEY CATEGORY_KEY L"\\Instance"

const wchar_t camera_class_key[] = CLSID_KEY L"\\" ZELCAM_CAMERA_CLSID_TEXT;
const wchar_t server_key[] = CLSID_KEY L"\\" ZELCAM_CAMERA_CLSID_TEXT L"\\InprocServer32";
const wchar_t device_key[] = INSTANCES_KEY L"\\" ZELCAM_CAMERA_CLSID_TEXT;

// The keys above the camera's own that registering may have to create,
// outermost first; each is the parent of the next, and the last two are
// the parents of the camera's two keys.
const wchar_t* const parent_keys[] = {CLASSES_KEY, CLSID_KEY, CATEGORY_KEY, INSTANCES_KEY};

#undef INSTANCES_KEY
#undef CATEGORY_KEY
#undef CLSID_KEY
#undef CLASSES_KEY

// The class name (a key's attribute besides its values, which no export of
// values shows) that marks a parent key as created by a registration. Only
// such a key is removed again, once it holds nothing: a parent that was there
// before, even an empty one, stays.
const wchar_t created_mark[] = L"ZelCam registration";

HKEY root_key(ClassesRoot root) { return root == ClassesRoot::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using OpenKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

LSTATUS set_text(HKEY key, const wchar_t* name, const std::wstring& text) {
    // REG_SZ's size counts the terminating NUL.
    const auto size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size);
}

// Creates the parent keys that are missing, one level at a time, so that
// each new one carries the mark. Windows keeps the class of a key that
// exists, but Wine replaces it, so an existing key is only opened.
LSTATUS create_parents(HKEY root) {
    for (const wchar_t* path : parent_keys) {
        HKEY raw = nullptr;
        LSTATUS status = RegOpenKeyExW(root, path, 0, KEY_CREATE_SUB_KEY, &raw);
        if (status == ERROR_FILE_NOT_FOUND) {
            status = RegCreateKeyExW(root, path, 0, const_cast<wchar_t*>(created_mark), REG_OPTION_NON_VOLATILE,
                                     KEY_CREATE_SUB_KEY, nullptr, &raw, nullptr);
        }
        if (status != ERROR_SUCCESS) return status;
        RegCloseKey(raw);
    }
    return ERROR_SUCCESS;
}

// Creates `path` below `root` (its parents exist) and sets the given text
// values, in order.
LSTATUS write_key(HKEY root, const wchar_t* path,
                  std::initializer_list<std::pair<const wchar_t*, std::wstring>> values) {
    HKEY raw = nullptr;
    LSTATUS status =
        RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &raw, nullptr);
    if (status != ERROR_SUCCESS) return status;
    const OpenKey key(raw);
    for (const auto& [name, text] : values) {
        status = set_text(key.get(), name, text);
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

LSTATUS delete_tree(HKEY root, const wchar_t* path) {
    const LSTATUS status = RegDeleteTreeW(root, path);
    return status == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : status;
}

enum class Parent { missing, removable, kept };

// A parent key is removable when a registration created it and it holds
// neither subkeys nor values; one that cannot be read is kept.
Parent parent_state(HKEY root, const wchar_t* path) {
    HKEY raw = nullptr;
    const LSTATUS status = RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &raw);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return Parent::missing;
    if (status != ERROR_SUCCESS) return Parent::kept;
    const OpenKey key(raw);
    wchar_t class_name[std::size(created_mark) + 1] = {};
    DWORD class_length = static_cast<DWORD>(std::size(class_name));
    DWORD subkeys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyW(key.get(), class_name, &class_length, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return Parent::kept;
    const bool ours = std::wstring_view(class_name, class_length) == created_mark;
    return ours && subkeys == 0 && values == 0 ? Parent::removable : Parent::kept;
}

// The default value of `path` below `root` as text (REG_EXPAND_SZ expanded).
std::optional<std::wstring> default_text(HKEY root, const wchar_t* path) {
    // A REG_EXPAND_SZ value is expanded and read as REG_SZ.
    const DWORD accepted = RRF_RT_REG_SZ;
    // The value can grow between the size query and the read: ask again then.
    for (;;) {
        DWORD size = 0;
        if (RegGetValueW(root, path, nullptr, accepted, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LSTATUS status = RegGetValueW(root, path, nullptr, accepted, nullptr, text.data(), &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return std::nullopt;
        text.resize(wcsnlen(text.c_str(), text.size()));
        return text;
    }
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

} // namespace

std::int32_t register_camera(ClassesRoot root, const std::wstring& library_path) {
    if (library_path.empty()) return ERROR_INVALID_PARAMETER;
    const HKEY base = root_key(root);
    // Whatever an earlier registration left in the camera's own keys goes, so
    // that they hold exactly these values.
    for (const wchar_t* key : {camera_class_key, device_key}) {
        const LSTATUS status = delete_tree(base, key);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return static_cast<std::int32_t>(status);
    }
    LSTATUS status = create_parents(base);
    if (status == ERROR_SUCCESS) status = write_key(base, server_key, {{nullptr, library_path}, {L"ThreadingModel", L"Both"}});
    if (status == ERROR_SUCCESS) {
        status = write_key(base, device_key,
                           {{L"FriendlyName", ZELCAM_CAMERA_FRIENDLY_NAME}, {L"CLSID", ZELCAM_CAMERA_CLSID_TEXT}});
    }
    if (status != ERROR_SUCCESS) unregister_camera(root);
    return static_cast<std::int32_t>(status);
}

std::int32_t unregister_camera(ClassesRoot root) {
    const HKEY base = root_key(root);
    const LSTATUS class_status = delete_tree(base, camera_class_key);
    const LSTATUS device_status = delete_tree(base, device_key);
    // Innermost first: a parent that stays keeps the ones above it too.
    for (auto parent = std::rbegin(parent_keys); parent != std::rend(parent_keys); ++parent) {
        const Parent state = parent_state(base, *parent);
        if (state == Parent::missing) continue;
        if (state == Parent::kept || RegDeleteKeyW(base, *parent) != ERROR_SUCCESS) break;
    }
    if (class_status == ERROR_FILE_NOT_FOUND && device_status == ERROR_FILE_NOT_FOUND) return ERROR_FILE_NOT_FOUND;
    for (const LSTATUS status : {class_status, device_status}) {
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return static_cast<std::int32_t>(status);
    }
    return ERROR_SUCCESS;
}

bool camera_loadable() {
    for (const ClassesRoot root : {ClassesRoot::user, ClassesRoot::machine}) {
        const auto path = default_text(root_key(root), server_key);
        if (path && is_file(*path)) return true;
    }
    return false;
}

} // namespace zelcam_camera

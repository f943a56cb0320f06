/*
 * Takes snapshots of registry trees, compares them, and copies, writes or deletes keys. A snapshot
 * is built by recursion: one function opens a key, stores its values under the path relative to
 * the top, then descends into its subkeys. The comparison walks two such snapshots and renders
 * differing keys as text through the same printer that serves single values. Keys opened or
 * created here are held by an owning handle, so early returns still close them, while the caller's
 * root handles are never closed.
 */
#include "registry_tree.h"

#include "wide_text.h"

#include <iomanip>
#include <memory>
#include <sstream>
#include <type_traits>

namespace registry_tree {
namespace {

// unique_ptr runs this only for a non-null handle, so an empty OpenKey closes nothing.
struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using OpenKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

OpenKey open(HKEY root, const std::wstring& path, REGSAM access) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS) return nullptr;
    return OpenKey(key);
}

Values values_of(HKEY key) {
    DWORD count = 0, longest_name = 0, longest_data = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest_name, &longest_data,
                     nullptr, nullptr);
    Values values;
    for (DWORD i = 0; i < count; ++i) {
        // The reported longest name leaves out the terminating NUL, which the enumeration call
        // needs room for. The extra data byte keeps the buffer non-empty even when every value has
        // no data.
        std::wstring name(longest_name + 1, L'\0');
        Value value;
        value.data.resize(longest_data + 1);
        // Both sizes are in-out: capacity going in, actual length coming out. They must be set
        // afresh for each value.
        DWORD name_size = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(value.data.size());
        if (RegEnumValueW(key, i, name.data(), &name_size, nullptr, &value.type, value.data.data(), &data_size) !=
            ERROR_SUCCESS)
            continue;
        // The returned length excludes the NUL, so the map key is the bare name, and empty for the
        // default value.
        name.resize(name_size);
        value.data.resize(data_size);
        values[name] = value;
    }
    return values;
}

void read_into(HKEY root, const std::wstring& path, const std::wstring& relative, Tree& tree) {
    const OpenKey key = open(root, path, KEY_READ);
    // A key that cannot be opened adds no entry, and nothing below it is visited.
    if (!key) return;
    tree[relative] = values_of(key.get());
    DWORD subkeys = 0, longest = 0;
    RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, &longest, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
    std::vector<std::wstring> names;
    for (DWORD i = 0; i < subkeys; ++i) {
        std::wstring name(longest + 1, L'\0');
        DWORD size = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key.get(), i, name.data(), &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        name.resize(size);
        names.push_back(name);
    }
    // Descends only once this key's enumeration is finished; its handle stays open meanwhile. The
    // top has an empty relative path, so child A is stored as "A" and its child B as "A\B", with
    // no leading backslash.
    for (const std::wstring& name : names)
        read_into(root, path + L"\\" + name, relative.empty() ? name : relative + L"\\" + name, tree);
}

std::string describe(const std::wstring& key, const Values& values) {
    std::ostringstream text;
    text << "[" << narrow(key, CP_UTF8) << "]";
    for (const auto& [name, value] : values) {
        text << " \"" << narrow(name, CP_UTF8) << "\"=";
        PrintTo(value, &text);
    }
    return text.str();
}

} // namespace

void PrintTo(const Value& value, std::ostream* os) {
    *os << "type " << value.type << " [";
    // The width applies to one output only, so it is set again for each byte; byte 10 prints as
    // "0a". The conversion to unsigned prints a number instead of a character.
    for (const unsigned char byte : value.data) *os << std::hex << std::setw(2) << std::setfill('0') << unsigned{byte};
    *os << std::dec << "]";
    // Strings are also shown readably, but only if the bytes divide into whole two-byte units;
    // odd-sized data appears in hex alone.
    if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && value.data.size() % 2 == 0) {
        std::wstring wide(value.data.size() / 2, L'\0');
        std::copy(value.data.begin(), value.data.end(), reinterpret_cast<unsigned char*>(wide.data()));
        *os << " \"" << narrow(wide.c_str(), CP_UTF8) << "\"";
    }
}

Value text(const std::wstring& value) {
    Value stored{REG_SZ, {}};
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.c_str());
    // Counts the terminating NUL: "ab" becomes 3 units, 6 bytes.
    stored.data.assign(bytes, bytes + (value.size() + 1) * sizeof(wchar_t));
    return stored;
}

Tree read(HKEY root, const std::wstring& path) {
    Tree tree;
    read_into(root, path, L"", tree);
    return tree;
}

bool copy(HKEY from, HKEY to, const std::wstring& path) {
    const OpenKey source = open(from, path, KEY_READ);
    if (!source) return false;
    HKEY target = nullptr;
    // Opens the target key if it already exists. Values and subkeys there that the source lacks
    // are kept, since the tree copy only adds and overwrites.
    if (RegCreateKeyExW(to, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target, nullptr) != ERROR_SUCCESS)
        return false;
    const OpenKey owned(target);
    return RegCopyTreeW(source.get(), nullptr, target) == ERROR_SUCCESS;
}

bool write_text(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY raw = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) != ERROR_SUCCESS)
        return false;
    const OpenKey key(raw);
    const Value stored = text(value);
    return RegSetValueExW(key.get(), name, 0, REG_SZ, stored.data.data(), static_cast<DWORD>(stored.data.size())) ==
           ERROR_SUCCESS;
}

bool remove(HKEY root, const std::wstring& path) {
    const LSTATUS status = RegDeleteTreeW(root, path.c_str());
    // A missing key or parent path counts as success, so cleanup can be repeated.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

void remove_if_empty(HKEY root, const std::wstring& path) {
    const OpenKey key = open(root, path, KEY_READ);
    if (!key) return;
    DWORD subkeys = 0, values = 0;
    // The value count has to be checked here, because RegDeleteKeyW refuses a key with subkeys but
    // deletes one that still holds values.
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) == ERROR_SUCCESS &&
        subkeys == 0 && values == 0)
        RegDeleteKeyW(root, path.c_str());
}

// Returns an empty string when the trees are equal. The first pass reports missing and changed
// keys, the second only keys that the expected tree lacks, so no key is reported twice. A changed
// key gives a "was" line followed by a "now" line, each with all of its values.
std::string differences(const Tree& expected, const Tree& actual) {
    std::string lines;
    for (const auto& [key, values] : expected) {
        const auto other = actual.find(key);
        if (other == actual.end()) lines += "gone: " + describe(key, values) + "\n";
        else if (other->second != values)
            lines += "was:  " + describe(key, values) + "\nnow:  " + describe(key, other->second) + "\n";
    }
    for (const auto& [key, values] : actual) {
        if (expected.count(key) == 0) lines += "new:  " + describe(key, values) + "\n";
    }
    return lines;
}

} // namespace registry_tree

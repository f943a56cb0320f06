// Registry trees read whole, for tests that must leave the registry exactly
// as they found it, and copied, to show a registration to a process that
// reads only the machine's classes.
#pragma once

#include <windows.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace registry_tree {

struct Value {
    DWORD type = REG_NONE;
    std::vector<unsigned char> data; // the bytes exactly as stored
    bool operator==(const Value& other) const { return type == other.type && data == other.data; }
    bool operator!=(const Value& other) const { return !(*this == other); }
};
void PrintTo(const Value& value, std::ostream* os);

// A REG_SZ value as the registry stores it: UTF-16 with its terminating NUL.
Value text(const std::wstring& value);

// Value name ("" for the default value) to value.
using Values = std::map<std::wstring, Value>;

// Every key of a tree by its path below the tree's top ("" for the top
// itself), each with its values. Empty when the top key is missing.
using Tree = std::map<std::wstring, Values>;

Tree read(HKEY root, const std::wstring& path);

// Copies the tree at `path` below `from` to the same path below `to`,
// creating what is missing there; false on failure.
bool copy(HKEY from, HKEY to, const std::wstring& path);

// Sets the REG_SZ value `name` (null: the default value) of the key at
// `path`, creating the key; false on failure.
bool write_text(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value);

// Removes the tree at `path`; true when it is gone (or was never there).
bool remove(HKEY root, const std::wstring& path);

// Removes the key at `path` if it holds neither subkeys nor values.
void remove_if_empty(HKEY root, const std::wstring& path);

// The keys whose values differ, or that only one tree has, one a line, for
// a failure message that shows where two large trees part.
std::string differences(const Tree& expected, const Tree& actual);

} // namespace registry_tree

// The file a loaded module (a program or a library) was loaded from.
#pragma once

#include <windows.h>

#include <string>

// The module's full path, however long (nullptr: the program's own file);
// empty on failure.
std::wstring module_path(HMODULE module);

// The folder of module_path(module), ending in a backslash; empty on failure.
std::wstring module_folder(HMODULE module);

// Helpers for the Windows tests of the log: a scratch folder, whole-file
// reads and writes; UniqueHandle comes along for the handles they open.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "unique_handle.h"

// A new empty folder under the system's temporary folder, removed with all
// its contents when the object ends.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The file's bytes exactly as stored; empty if it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file's contents with exactly `bytes` (no line-end translation).
void write_file(const std::filesystem::path& path, const std::string& bytes);

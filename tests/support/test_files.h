// Files and folders for the Windows test programs: a scratch folder that
// removes itself, whole-file reads and writes, the lines of a text file, the
// folder holding the running test program, and a build file as Wine names it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// A new empty folder, uniquely named, under the system's temporary folder;
// removed with all its contents when the object ends.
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

// The folder holding this test program, ending in a backslash so that a file
// name can be appended.
std::string own_folder();

// A file of the build machine's (an absolute Unix path, as the build passes
// it in) as this process names it: through Wine's Z: drive, with backslashes.
std::wstring windows_path(const std::string& unix_path);

// The file's bytes exactly as stored; empty if it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file's contents with exactly `bytes` (no line-end translation).
void write_file(const std::filesystem::path& path, const std::string& bytes);
// Copies `from` to `to`, replacing `to` if it exists; false on failure.
bool copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates one folder (its parent must exist); false on failure, including
// when it already exists.
bool make_folder(const std::filesystem::path& path);

// The lines of `text`, split at CR LF and without their ends, into `lines`;
// an unended rest becomes the last line. True when every line ends in CR LF.
bool split_crlf_lines(const std::string& text, std::vector<std::string>& lines);

} // namespace test_support

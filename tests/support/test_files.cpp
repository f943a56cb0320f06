/*
 * Gives tests their scratch folders, file contents and paths, mostly as thin steps over
 * std::filesystem, streams and the Windows API. Failures show in different ways: copy_file and
 * make_folder return false, read_file gives an empty string, and the TempFolder constructor can
 * throw.
 */
#include "test_files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>

#include "wide_text.h"

namespace test_support {

TempFolder::TempFolder() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("zelcam-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
        // False means the name is already there, perhaps left by an earlier process with the same
        // id, so the next counter value is tried. Other errors throw, which keeps the loop from
        // spinning.
        if (std::filesystem::create_directory(path_)) return;
    }
}

TempFolder::~TempFolder() {
    // A file a test left open (or a child still ending) must not turn the
    // clean-up into a failure.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string own_folder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string file(path, n);
    return file.substr(0, file.find_last_of('\\') + 1);
}

std::wstring windows_path(const std::string& unix_path) {
    std::wstring path = L"Z:" + widen(unix_path);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that did not open yields no characters, hence the empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the file can be read back at
    // once.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

bool make_folder(const std::filesystem::path& path) { return CreateDirectoryW(path.c_str(), nullptr) != 0; }

bool split_crlf_lines(const std::string& text, std::vector<std::string>& lines) {
    lines.clear();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // Nothing remains after the last CR LF: "a\r\n" gives one line and true, "a\r\nb" gives two
    // and false, and empty text gives none and true. A lone LF stays inside its line.
    if (start == text.size()) return true;
    lines.push_back(text.substr(start));
    return false;
}

} // namespace test_support

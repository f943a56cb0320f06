/*
 * Gives tests scratch folders and binary file access, so that line ends are compared exactly as
 * stored.
 */
#include "windows_test_support.h"

#include <fstream>
#include <iterator>
#include <system_error>

TempFolder::TempFolder() {
    static unsigned counter = 0;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("zelcam-log-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
        // A name that already exists gives false and the loop tries the next number; other errors
        // throw, so it cannot spin on them.
        if (std::filesystem::create_directory(path_)) return;
    }
}

TempFolder::~TempFolder() {
    // With an error code remove_all() reports failure without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

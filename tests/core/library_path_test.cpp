/*
 * Runs library_path_for and hresult_from_win32 over tables of inputs and compares each result with
 * the one listed beside it. A path whose file name ends in .exe, in upper or lower case, must come
 * back with .dll in that place, and the other paths must give no value. A row that fails prints
 * its input and the loop goes on to the next.
 */
#include "library_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct PathCase {
    std::string exe;
    std::optional<std::string> library;
};

TEST(LibraryPath, ReplacesTheFileNamesExeEndingOnly) {
    // Longer than MAX_PATH (260), so a result built in a buffer of that size would be cut short.
    const std::string long_folder = "C:\\" + std::string(300, 'a') + "\\";
    const PathCase cases[] = {
        {"C:\\Tools\\zelcam.exe", "C:\\Tools\\zelcam.dll"},
        {"C:\\TOOLS\\ZELCAM.EXE", "C:\\TOOLS\\ZELCAM.dll"},
        {"C:\\Tools\\zelcam.Exe", "C:\\Tools\\zelcam.dll"},
        {"D:\\build.exe\\zelcam.exe", "D:\\build.exe\\zelcam.dll"},
        {"D:\\a.exe\\b.exe\\cam.exe", "D:\\a.exe\\b.exe\\cam.dll"},
        {"D:\\x.exe.bak\\zelcam.exe", "D:\\x.exe.bak\\zelcam.dll"},
        {"\\\\server\\share\\zelcam.exe", "\\\\server\\share\\zelcam.dll"},
        {"zelcam.exe", "zelcam.dll"},
        {"C:/Tools/zelcam.exe", "C:/Tools/zelcam.dll"},
        {long_folder + "zelcam.exe", long_folder + "zelcam.dll"},
        {"C:\\Tools\\zelcam", std::nullopt},
        {"C:\\Tools\\zelcam.exe.old", std::nullopt},
        {"C:\\Tools\\zelcamexe", std::nullopt},
        {"D:\\build.exe\\zelcam", std::nullopt},
        {"D:\\build.exe\\", std::nullopt},
        {"C:\\exe", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(library_path_for(c.exe), c.library) << c.exe;
}

TEST(HresultFromWin32, WrapsPositiveCodesOnly) {
    const struct {
        std::uint32_t code;
        // Signed as HRESULT is, so a set top bit reads as negative: 0x80070002 is -2147024894.
        std::int32_t hresult;
    } cases[] = {
        {0, 0},
        {2, -2147024894},           // ERROR_FILE_NOT_FOUND, 0x80070002
        {122, -2147024774},         // ERROR_INSUFFICIENT_BUFFER, 0x8007007A
        {0x12345, -2147015867},     // only the low 16 bits survive: 0x80072345
        {0x7FFFFFFF, -2146959361},  // 0x8007FFFF
        {0x80004005, -2147467259},  // already an HRESULT: unchanged
        {0xFFFFFFFF, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(hresult_from_win32(c.code), c.hresult) << c.code;
}

} // namespace

// zelcam.exe writing to a real console whose output code page (850) is not
// the system's: a background path typed with ö must show as typed, and the
// console's code page must stay as it was. The program runs in a console
// (console_output_test.sh gives it one), starts the tool beside it in that
// console, then reads the screen back.
//
// What this can and cannot show: Wine's msvcrt itself converts narrow text
// written to a console by the system code page, so under Wine the tool's
// former output through the C runtime showed ö correctly too, while on
// Windows the C runtime hands the bytes over unconverted and a console in
// code page 850 shows the 1252 ö as ÷. The test guards the path the tool
// takes now (system code page to UTF-16, then WriteConsoleW): the line's
// bytes written to the console unconverted show "K÷ln" here too, and a
// writer that switched the console's code page fails; but it cannot show
// the fault of the former output on Windows.
//
// The same through a console handle that the tool's parent opened for writing
// only: there the tool once took the console for a file and wrote the bytes,
// which showed "K÷ln" under Wine too.
//
// Usage: console_output_test.exe RESULT_FILE. Exits with 0 when every case's
// line was found; RESULT_FILE holds a line "PASS: <case>" for each, or
// "FAIL: <case>: <why>" and the screen's non-blank rows, in UTF-8.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_files.h"
#include "unique_handle.h"

namespace {

constexpr UINT console_code_page = 850;

// The tool's standard output and error: the console it inherits, or the
// console's screen opened anew for writing only (CONOUT$ with GENERIC_WRITE),
// a handle on which GetConsoleMode fails for want of read access. Each case
// prints its own file name, so that its line cannot be another case's.
struct ConsoleCase {
    const char* name;
    bool write_only;
    const wchar_t* argument;
    const wchar_t* expected_line;
};

const ConsoleCase cases[] = {
    {"inherited console", false, L"-bg=K\u00f6ln.png", L"setting background K\u00f6ln.png"},
    {"write-only console handle", true, L"-bg=K\u00f6ln-2.png", L"setting background K\u00f6ln-2.png"},
};

std::string utf8(const std::wstring& text) {
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

// The screen buffer's rows, each as wide as the buffer.
std::vector<std::wstring> screen_rows(HANDLE console) {
    std::vector<std::wstring> rows;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console, &info)) return rows;
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(console, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read)) {
            break;
        }
        row.resize(read);
        rows.push_back(row);
    }
    return rows;
}

// Runs the tool in this console with the case's argument and standard
// handles; its exit code, or a failure text.
std::string run_tool_in_console(const ConsoleCase& c, DWORD& exit_code) {
    const std::wstring tool = std::filesystem::path(test_support::own_folder() + "zelcam.exe").wstring();
    std::wstring command_line = L"\"" + tool + L"\" " + c.argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    UniqueHandle screen;
    if (c.write_only) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        screen = UniqueHandle(CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                          OPEN_EXISTING, 0, nullptr));
        if (!screen.valid()) return "CONOUT$ could not be opened: error " + std::to_string(GetLastError());
        DWORD mode = 0;
        if (GetConsoleMode(screen.get(), &mode)) return "GetConsoleMode works on a write-only handle here";
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = screen.get();
        startup.hStdError = screen.get();
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(tool.c_str(), command_line.data(), nullptr, nullptr, c.write_only, 0, nullptr, nullptr,
                        &startup, &info)) {
        return "the tool did not start: error " + std::to_string(GetLastError());
    }
    const UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 0xDEAD);
        return "the tool did not end within 60 seconds";
    }
    GetExitCodeProcess(process.get(), &exit_code);
    return {};
}

// Empty when the tool's line shows on the screen as typed.
std::string check(const ConsoleCase& c, std::vector<std::wstring>& rows) {
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return "standard output is no console";
    // The tool's narrow argument must be able to hold the ö at all.
    BOOL lossy = FALSE;
    char narrow[8] = {};
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"\u00f6", 1, narrow, sizeof narrow, nullptr, &lossy) != 1 ||
        lossy) {
        return "the system code page " + std::to_string(GetACP()) + " has no \u00f6";
    }
    if (!SetConsoleOutputCP(console_code_page) || GetConsoleOutputCP() != console_code_page) {
        return "the console's output code page could not be set to " + std::to_string(console_code_page);
    }

    DWORD exit_code = 0;
    const std::string failure = run_tool_in_console(c, exit_code);
    if (!failure.empty()) return failure;
    rows = screen_rows(console);
    if (exit_code != 0) return "the tool exited with " + std::to_string(exit_code);
    if (GetConsoleOutputCP() != console_code_page) {
        return "the tool changed the console's output code page to " + std::to_string(GetConsoleOutputCP());
    }
    const std::wstring expected_line = c.expected_line;
    for (const auto& row : rows) {
        if (row.compare(0, expected_line.size(), expected_line) == 0 &&
            row.find_first_not_of(L' ', expected_line.size()) == std::wstring::npos) {
            return {};
        }
    }
    return "no screen row reads \"" + utf8(expected_line) + "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: console_output_test.exe RESULT_FILE\n", stderr);
        return 2;
    }
    std::string result;
    bool passed = true;
    for (const ConsoleCase& c : cases) {
        std::vector<std::wstring> rows;
        const std::string failure = check(c, rows);
        if (failure.empty()) {
            result += std::string("PASS: ") + c.name + "\n";
            continue;
        }
        passed = false;
        result += std::string("FAIL: ") + c.name + ": " + failure + "\nscreen:\n";
        for (const auto& row : rows) {
            if (row.find_first_not_of(L' ') != std::wstring::npos) result += utf8(row) + "\n";
        }
    }
    test_support::write_file(argv[1], result);
    return passed ? 0 : 1;
}

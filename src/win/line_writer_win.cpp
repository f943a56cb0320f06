#include "line_writer.h"

#include <windows.h>

#include <climits>

namespace {

// One of the process's standard handles, looked up when the writer is first
// used. The handle belongs to the process and is never closed here.
class StandardLineWriter final : public LineWriter {
public:
    explicit StandardLineWriter(DWORD which) : handle_(GetStdHandle(which)) {
        DWORD mode = 0;
        console_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &mode) != 0;
    }

    void write_line(std::string_view text) noexcept override {
        if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return;
        try {
            const std::string line = text_mode_line(text);
            if (console_) {
                write_console(line);
            } else {
                write_file(line);
            }
        } catch (...) {
            // Out of memory for the line: it is lost, the run goes on.
        }
    }

private:
    // A console shows UTF-16 as it is, while narrow text would be read in
    // the console's own code page (437 or 850 where the system's is 1252),
    // so that a path typed with ö or é would show other characters.
    void write_console(const std::string& line) const {
        if (line.size() > INT_MAX) return;
        const int size = static_cast<int>(line.size());
        const int length = MultiByteToWideChar(CP_ACP, 0, line.data(), size, nullptr, 0);
        if (length <= 0) return;
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        if (MultiByteToWideChar(CP_ACP, 0, line.data(), size, wide.data(), length) != length) return;
        const wchar_t* next = wide.data();
        DWORD left = static_cast<DWORD>(length);
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle_, next, left, &written, nullptr) || written == 0) return;
            next += written;
            left -= written;
        }
    }

    // One WriteFile takes the whole line; only a short write (which a file or
    // a blocking pipe does not do) would need another for the rest.
    void write_file(const std::string& line) const {
        const char* next = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const DWORD chunk = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!WriteFile(handle_, next, chunk, &written, nullptr) || written == 0) return;
            next += written;
            left -= written;
        }
    }

    HANDLE handle_;
    bool console_ = false;
};

} // namespace

LineWriter& standard_output() {
    static StandardLineWriter writer(STD_OUTPUT_HANDLE);
    return writer;
}

LineWriter& standard_error() {
    static StandardLineWriter writer(STD_ERROR_HANDLE);
    return writer;
}

#include "line_writer.h"

#include <windows.h>

#include <climits>
#include <memory>

namespace {

// Room for a line in a buffer of its own: on the stack when the line is
// short, else on the heap. Holds `size` elements of T, or none when the heap
// has no room for them.
template <typename T>
class LineBuffer {
public:
    explicit LineBuffer(std::size_t size) {
        if (size <= short_line_size) {
            data_ = on_stack_;
        } else {
            on_heap_.reset(new (std::nothrow) T[size]);
            data_ = on_heap_.get();
        }
    }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    T* data() const { return data_; }

private:
    T on_stack_[short_line_size];
    std::unique_ptr<T[]> on_heap_;
    T* data_ = nullptr;
};

// One of the process's standard handles. The handle belongs to the process
// and is never closed here.
class StandardLineWriter final : public LineWriter {
public:
    // GetConsoleMode would tell a console apart, but it needs read access,
    // which a console handle opened for writing only (CONOUT$ with
    // GENERIC_WRITE) lacks; so every character device is tried as a console
    // first, and write_line falls back to its bytes where it is none.
    explicit StandardLineWriter(DWORD which) : handle_(GetStdHandle(which)) {
        maybe_console_ = valid() && GetFileType(handle_) == FILE_TYPE_CHAR;
    }

    void write_line(std::string_view text) noexcept override {
        if (!valid()) return;
        const std::size_t size = text_mode_size(text);
        if (size > INT_MAX) return;
        const LineBuffer<char> bytes(size);
        if (bytes.data() == nullptr) return;
        store_text_mode_line(text, bytes.data());
        if (maybe_console_) {
            const ConsoleWrite result = write_console(bytes.data(), static_cast<int>(size));
            if (result != ConsoleWrite::refused) return;
            // NUL, a serial port or a printer: no console, for good.
            maybe_console_ = false;
        }
        write_file(bytes.data(), static_cast<DWORD>(size));
    }

private:
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

    enum class ConsoleWrite { done, refused, failed };

    // A console shows UTF-16 as it is, while narrow text would be read in
    // the console's own code page (437 or 850 where the system's is 1252),
    // so that a path typed with ö or é would show other characters. No code
    // page gives more UTF-16 units than it has bytes. `refused` when the
    // handle takes no console write at all, before any of the line went out.
    ConsoleWrite write_console(const char* bytes, int size) const {
        const LineBuffer<wchar_t> wide(static_cast<std::size_t>(size));
        if (wide.data() == nullptr) return ConsoleWrite::failed;
        const int length = MultiByteToWideChar(CP_ACP, 0, bytes, size, wide.data(), size);
        const wchar_t* next = wide.data();
        DWORD left = length > 0 ? static_cast<DWORD>(length) : 0;
        bool first = true;
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle_, next, left, &written, nullptr) || written == 0)
                return first ? ConsoleWrite::refused : ConsoleWrite::failed;
            first = false;
            next += written;
            left -= written;
        }
        return ConsoleWrite::done;
    }

    // One WriteFile takes the whole line; only a short write, which a file
    // or a blocking pipe does not make, needs another for the rest.
    void write_file(const char* bytes, DWORD size) const {
        while (size > 0) {
            DWORD written = 0;
            if (!WriteFile(handle_, bytes, size, &written, nullptr) || written == 0) return;
            bytes += written;
            size -= written;
        }
    }

    HANDLE handle_;
    bool maybe_console_ = false;
};

// Made before main, so that taking them needs neither memory nor a lock.
StandardLineWriter output_writer(STD_OUTPUT_HANDLE);
StandardLineWriter error_writer(STD_ERROR_HANDLE);

} // namespace

LineWriter& standard_output() { return output_writer; }

LineWriter& standard_error() { return error_writer; }

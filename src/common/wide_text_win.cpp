#include "wide_text.h"

#include <windows.h>

#include <climits>
#include <utility>
#include <vector>

namespace {

// WideCharToMultiByte refuses every flag but WC_ERR_INVALID_CHARS for UTF-8
// and answers ERROR_INVALID_FLAGS for these code pages whatever is asked.
bool takes_flags(UINT code_page) {
    if (code_page == CP_ACP) code_page = GetACP();
    switch (code_page) {
    case CP_UTF7: case CP_UTF8: case 42: case 50220: case 50221: case 50222: case 50225: case 50227:
    case 50229: case 52936: case 54936:
        return false;
    default:
        return !(code_page >= 57002 && code_page <= 57011);
    }
}

} // namespace

std::wstring widen(std::string_view text, unsigned code_page) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view text, unsigned code_page) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const DWORD flags = takes_flags(code_page) ? WC_NO_BEST_FIT_CHARS : 0;
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, flags, text.data(), size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

std::wstring environment_value(const wchar_t* name) {
    // The value may change between the two calls: try again with the new
    // size until it fits.
    std::wstring value;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD needed = GetEnvironmentVariableW(name, value.empty() ? nullptr : value.data(), size);
        if (needed == 0) return {};
        if (needed < size) {
            value.resize(needed);
            return value;
        }
        size = needed;
        value.assign(size, L'\0');
    }
    return {};
}

std::wstring openable_path(std::wstring_view path) {
    if (path.size() < MAX_PATH || path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0)
        return std::wstring(path);
    // The extended form takes the path as it is, without the clean-up of
    // "." and ".." parts and "/" separators that the usual form gets, so the
    // path is made absolute and cleaned first.
    const std::wstring given(path);
    std::wstring full(given.size() + MAX_PATH, L'\0');
    for (int attempt = 0;; ++attempt) {
        const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return given;
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        if (attempt == 3) return given;
        full.assign(length, L'\0');
    }
    if (full.size() > 2 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    if (full.rfind(L"\\\\", 0) == 0 && full.rfind(L"\\\\?\\", 0) != 0 && full.rfind(L"\\\\.\\", 0) != 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return full;
}

std::string narrow_within(std::wstring_view text, std::size_t max_bytes, unsigned code_page) {
    std::string whole = narrow(text, code_page);
    if (whole.size() <= max_bytes) return whole;
    // The ends of the text's characters, a surrogate pair being one. Narrowed
    // prefixes grow with their length, so the longest one that fits is found
    // by bisection, and every prefix ends between two characters.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool pair = IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1]);
        if (pair) ++i;
        ends.push_back(i + 1);
    }
    std::size_t fits = 0; // characters known to fit
    std::size_t over = ends.size(); // characters known not to fit
    std::string best;
    while (over - fits > 1) {
        const std::size_t middle = fits + (over - fits) / 2;
        std::string candidate = narrow(text.substr(0, ends[middle - 1]), code_page);
        if (candidate.size() <= max_bytes) {
            fits = middle;
            best = std::move(candidate);
        } else {
            over = middle;
        }
    }
    return best;
}

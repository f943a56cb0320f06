#include "arguments.h"

#include <windows.h>

namespace {

std::string to_system_code_page(const wchar_t* text) {
    // UTF-8 as the system code page has no best fit to refuse, and takes no
    // flags but WC_ERR_INVALID_CHARS.
    const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int size = WideCharToMultiByte(CP_ACP, flags, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, flags, text, -1, narrow.data(), size, nullptr, nullptr);
    narrow.pop_back(); // the terminator the conversion wrote
    return narrow;
}

} // namespace

NarrowArguments::NarrowArguments(int argc, const wchar_t* const* argv) {
    for (int i = 0; i < argc; ++i) texts_.push_back(argv[i] != nullptr ? to_system_code_page(argv[i]) : std::string());
    for (const std::string& text : texts_) pointers_.push_back(text.c_str());
    pointers_.push_back(nullptr);
}

/*
 * Narrows the arguments into owned strings and indexes them by pointer.
 */
#include "arguments.h"

#include "wide_text.h"

NarrowArguments::NarrowArguments(int argc, const wchar_t* const* argv) {
    for (int i = 0; i < argc; ++i) texts_.push_back(argv[i] != nullptr ? narrow(argv[i]) : std::string());
    // Taken only after the last push_back, since a reallocation can move the characters of short
    // strings.
    for (const std::string& text : texts_) pointers_.push_back(text.c_str());
    pointers_.push_back(nullptr);
}
